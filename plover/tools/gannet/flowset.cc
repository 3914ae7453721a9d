#include "flowset.h"

namespace {

template <typename T>
int cmp(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// One 64x64->128-bit multiply, the halves folded: every input bit reaches
// the low bits the table's mask keeps.
uint64_t fold(uint64_t a, uint64_t b) {
    unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return uint64_t(m) ^ uint64_t(m >> 64);
}

}  // namespace

int flowset_cmp(const fivetuple_t &a, const fivetuple_t &b) {
    if (int c = cmp(a.porta, b.porta)) return c;
    if (int c = cmp(a.portb, b.portb)) return c;
    if (int c = cmp(a.ipa, b.ipa)) return c;
    if (int c = cmp(a.ipb, b.ipb)) return c;
    return cmp(a.prot, b.prot);
}

namespace gannet {

FlowSet::FlowSet(uint64_t seed) : slots_(1024), mask_(1023), seed_(seed) {}

size_t FlowSet::index_of(const fivetuple_t &t) const {
    uint64_t addresses = uint64_t(t.ipa) << 32 | t.ipb;
    uint64_t ports = uint64_t(t.porta) << 24 | uint64_t(t.portb) << 8 | t.prot;
    uint64_t h = fold(fold(addresses ^ seed_, 0x9e3779b97f4a7c15ULL) ^ ports, 0xd6e8feb86659fd93ULL);
    return size_t(h) & mask_;
}

bool FlowSet::contains(const fivetuple_t &t) const {
    size_t mask = mask_;
    for (size_t i = index_of(t);; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        if (!s.used) return false;
        if (same(s, t)) return true;
    }
}

size_t FlowSet::insert_batch(const fivetuple_t *tuples, size_t n) {
    size_t added = 0;
    while (n) {
        // one chunk at a time: growing in mid-batch would move the slots
        size_t room = (slots_.size() / 4) * 3 - size_;
        size_t chunk = n < room ? n : room;
        if (chunk > 64) chunk = 64;
        if (chunk == 0) chunk = 1;
        size_t at[64];
        for (size_t i = 0; i < chunk; i++) {
            at[i] = index_of(tuples[i]);
            __builtin_prefetch(&slots_[at[i]]);
        }
        for (size_t i = 0; i < chunk; i++) added += insert_at(tuples[i], at[i]);
        tuples += chunk;
        n -= chunk;
    }
    return added;
}

bool FlowSet::insert(const fivetuple_t &t) { return insert_at(t, index_of(t)); }

bool FlowSet::insert_at(const fivetuple_t &t, size_t i) {
    size_t mask = mask_;
    for (;; i = (i + 1) & mask) {
        Slot &s = slots_[i];
        if (!s.used) break;
        if (same(s, t)) return false;
    }
    slots_[i] = Slot{t.ipa, t.ipb, t.porta, t.portb, t.prot, 1};
    if (++size_ * 4 > slots_.size() * 3) grow();
    return true;
}

void FlowSet::grow() {
    std::vector<Slot, HugePageAllocator<Slot>> old(slots_.size() * 2);
    old.swap(slots_);
    size_t mask = mask_ = slots_.size() - 1;
    for (const Slot &s : old) {
        if (!s.used) continue;
        fivetuple_t t{s.ipa, s.ipb, s.porta, s.portb, s.prot};
        size_t i = index_of(t);
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

}  // namespace gannet

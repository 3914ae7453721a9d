#include "flowset.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {

template <typename T>
int cmp(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// The slots sit on 2 MiB boundaries and are offered to the system as huge
// pages: millions of tuples in small pages spend much of each look-up
// walking page tables.
constexpr size_t kHugePage = size_t(2) << 20;

size_t rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Addresses for size bytes (a multiple of kHugePage) on a huge-page
// boundary, not yet usable.
void *reserve(size_t size) {
    void *p = mmap(nullptr, size + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    uintptr_t start = reinterpret_cast<uintptr_t>(p), aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(p, aligned - start);
    if (size_t after = start + kHugePage - aligned) munmap(reinterpret_cast<void *>(aligned + size), after);
    return reinterpret_cast<void *>(aligned);
}

// Makes the reserved bytes [from, to) usable: zero, in huge pages if the
// system has them (advice: small pages work too).
void open_bytes(void *base, size_t from, size_t to) {
    char *at = static_cast<char *>(base) + from;
    if (mprotect(at, to - from, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    madvise(at, to - from, MADV_HUGEPAGE);
    // A look-up reads its slot before it writes one, and a page first read
    // is the shared zero page, which a write then replaces with small pages:
    // one write per huge page first gets each its own.
    for (size_t k = 0; k < to - from; k += kHugePage) reinterpret_cast<volatile char *>(at)[k] = 0;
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

FlowSet::FlowSet(uint64_t seed) : mask_(1023), seed_(seed) {
    recent_ = static_cast<Slot *>(std::calloc(kRecent, sizeof(Slot)));
    if (!recent_) throw std::bad_alloc();
    mapped_ = rounded(capacity() * sizeof(Slot));
    slots_ = static_cast<Slot *>(reserve(mapped_));
    open_bytes(slots_, 0, mapped_);
}

FlowSet::~FlowSet() {
    munmap(slots_, mapped_);
    std::free(recent_);
}

bool FlowSet::contains(const fivetuple_t &t) const {
    Slot key = key_of(t);
    size_t mask = mask_;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        if (s == key) return true;
        if (!s.used()) return false;
    }
}

size_t FlowSet::insert_batch(const fivetuple_t *tuples, size_t n) {
    size_t added = 0;
    for (size_t i = 0; i < n; i++) added += stage(tuples[i]);
    return added + flush();
}

size_t FlowSet::stage(const fivetuple_t &tuple) {
    Slot key = key_of(tuple);
    Staged next{key, hash(key)};
    __builtin_prefetch(&recent(next.hash));
    size_t added = 0;
    Staged &oldest = hashed_[hashed_next_];
    if (hashed_count_ == kLead) {
        if (!seen_lately(oldest.key, oldest.hash)) added = stage_slot(oldest);
    } else {
        hashed_count_++;
    }
    oldest = next;
    hashed_next_ = (hashed_next_ + 1) % kLead;
    return added;
}

size_t FlowSet::stage_slot(const Staged &staged) {
    __builtin_prefetch(&slots_[staged.hash & mask_]);
    size_t added = 0;
    Staged &oldest = checked_[checked_next_];
    if (checked_count_ == kLead)
        added = insert_hashed(oldest.key, oldest.hash);
    else
        checked_count_++;
    oldest = staged;
    checked_next_ = (checked_next_ + 1) % kLead;
    return added;
}

size_t FlowSet::flush() {
    size_t added = 0;
    // oldest first, as stage would have taken them
    for (size_t k = 0; k < hashed_count_; k++) {
        const Staged &s = hashed_[(hashed_next_ + kLead - hashed_count_ + k) % kLead];
        if (!seen_lately(s.key, s.hash)) added += stage_slot(s);
    }
    hashed_count_ = 0;
    for (size_t k = 0; k < checked_count_; k++) {
        const Staged &s = checked_[(checked_next_ + kLead - checked_count_ + k) % kLead];
        added += insert_hashed(s.key, s.hash);
    }
    checked_count_ = 0;
    return added;
}

bool FlowSet::insert_hashed(const Slot &key, uint64_t hash) {
    size_t mask = mask_, i = hash & mask;
    for (;; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        if (s == key) return false;
        if (!s.used()) break;
    }
    slots_[i] = key;
    if (++size_ * 4 > capacity() * 3) grow();
    return true;
}

void FlowSet::place(const Slot &s) {
    size_t i = hash(s) & mask_;
    while (slots_[i].used()) i = (i + 1) & mask_;
    slots_[i] = s;
}

// The set doubles where it is: the slots it has keep their memory (moved, not
// copied, when more is needed than they were given), so only the added half
// is fresh, and each tuple moves within the slots.
void FlowSet::grow() {
    size_t n = capacity(), bytes = 2 * n * sizeof(Slot);
    if (bytes > mapped_) {
        size_t mapped = rounded(bytes);
        void *to = reserve(mapped);
        if (mremap(slots_, mapped_, mapped_, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) {
            munmap(to, mapped);
            throw std::bad_alloc();
        }
        open_bytes(to, mapped_, mapped);
        slots_ = static_cast<Slot *>(to);
        mapped_ = mapped;
    }
    mask_ = 2 * n - 1;
    // A tuple's slot is at or after its home, except in a cluster that runs
    // past the last slot to the first: those at the start are set aside.
    // Then, taking slots in order, each tuple finds a free slot by the time it
    // reaches the one it leaves, or in the new half, so it never passes a
    // tuple still waiting to move.
    std::vector<Slot> wrapped;
    for (size_t i = 0; i < n && slots_[i].used(); i++) {
        wrapped.push_back(slots_[i]);
        slots_[i] = Slot{};
    }
    for (size_t i = 0; i < n; i++) {
        if (!slots_[i].used()) continue;
        Slot s = slots_[i];
        slots_[i] = Slot{};
        place(s);
    }
    for (const Slot &s : wrapped) place(s);
}

}  // namespace gannet

#include "flowset.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

template <typename T>
int cmp(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// The slots of a large set sit on 2 MiB boundaries and are offered to the
// system as huge pages: millions of tuples in small pages spend much of each
// look-up walking page tables.
constexpr size_t kHugePage = size_t(2) << 20;

size_t rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

int flowset_cmp(const fivetuple_t &a, const fivetuple_t &b) {
    if (int c = cmp(a.porta, b.porta)) return c;
    if (int c = cmp(a.portb, b.portb)) return c;
    if (int c = cmp(a.ipa, b.ipa)) return c;
    if (int c = cmp(a.ipb, b.ipb)) return c;
    return cmp(a.prot, b.prot);
}

namespace gannet {

FlowSet::Slot *FlowSet::allocate(size_t n) {
    size_t bytes = n * sizeof(Slot);
    if (bytes < kHugePage) {
        void *p = std::calloc(n, sizeof(Slot));
        if (!p) throw std::bad_alloc();
        return static_cast<Slot *>(p);
    }
    // fresh anonymous memory is zero: the pages are filled once, by the
    // system, when first touched
    size_t size = rounded(bytes);
    void *p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    uintptr_t start = reinterpret_cast<uintptr_t>(p), aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(p, aligned - start);
    if (size_t after = start + size + kHugePage - (aligned + size)) munmap(reinterpret_cast<void *>(aligned + size), after);
    madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);   // advice: small pages work too
    // A look-up reads its slot before it writes one, and a page first read
    // is the shared zero page, which a write then replaces with small pages:
    // one write per huge page first gets each its own.
    for (size_t at = 0; at < size; at += kHugePage) reinterpret_cast<volatile char *>(aligned)[at] = 0;
    return reinterpret_cast<Slot *>(aligned);
}

void FlowSet::release(Slot *slots, size_t n) {
    size_t bytes = n * sizeof(Slot);
    if (bytes < kHugePage)
        std::free(slots);
    else
        munmap(slots, rounded(bytes));
}

FlowSet::FlowSet(uint64_t seed) : recent_(allocate(kRecent)), slots_(allocate(1024)), mask_(1023), seed_(seed) {}

FlowSet::~FlowSet() {
    release(slots_, capacity());
    release(recent_, kRecent);
}

bool FlowSet::contains(const fivetuple_t &t) const {
    size_t mask = mask_;
    for (size_t i = hash(t) & mask;; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        if (!s.used) return false;
        if (same(s, t)) return true;
    }
}

size_t FlowSet::insert_batch(const fivetuple_t *tuples, size_t n) {
    size_t added = 0;
    for (size_t i = 0; i < n; i++) added += stage(tuples[i]);
    return added + flush();
}

size_t FlowSet::stage(const fivetuple_t &tuple) {
    Staged next{tuple, hash(tuple)};
    __builtin_prefetch(&recent(next.hash));
    size_t added = 0;
    Staged &oldest = hashed_[hashed_next_];
    if (hashed_count_ == kLead) {
        if (!seen_lately(oldest.tuple, oldest.hash)) added = stage_slot(oldest);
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
        added = insert_hashed(oldest.tuple, oldest.hash);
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
        if (!seen_lately(s.tuple, s.hash)) added += stage_slot(s);
    }
    hashed_count_ = 0;
    for (size_t k = 0; k < checked_count_; k++) {
        const Staged &s = checked_[(checked_next_ + kLead - checked_count_ + k) % kLead];
        added += insert_hashed(s.tuple, s.hash);
    }
    checked_count_ = 0;
    return added;
}

bool FlowSet::insert_hashed(const fivetuple_t &t, uint64_t hash) {
    size_t mask = mask_, i = hash & mask;
    for (;; i = (i + 1) & mask) {
        Slot &s = slots_[i];
        if (!s.used) break;
        if (same(s, t)) return false;
    }
    slots_[i] = Slot{t.ipa, t.ipb, t.porta, t.portb, t.prot, 1};
    if (++size_ * 4 > capacity() * 3) grow();
    return true;
}

void FlowSet::grow() {
    size_t old_capacity = capacity();
    Slot *old = slots_;
    slots_ = allocate(old_capacity * 2);
    size_t mask = mask_ = old_capacity * 2 - 1;
    for (size_t k = 0; k < old_capacity; k++) {
        const Slot &s = old[k];
        if (!s.used) continue;
        size_t i = hash(fivetuple_t{s.ipa, s.ipb, s.porta, s.portb, s.prot}) & mask;
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = s;
    }
    release(old, old_capacity);
}

}  // namespace gannet

// Memory for the flow table and the flows' slabs once they grow large: in
// 2 MiB pages where the system gives them (madvise), because with hundreds of
// thousands of live flows the faults and page walks of 4 KiB pages cost more
// than the lookups themselves.
#ifndef TESSEL_HUGE_PAGES_H
#define TESSEL_HUGE_PAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

constexpr size_t kTesselHugePage = size_t(2) << 20;

// size bytes, zeroed when zero is set; null when memory ran out. Blocks of a
// huge page or more start on a huge page boundary and are offered to the
// system as huge pages; smaller ones come from malloc. Freed with std::free.
inline void *tsl_alloc_large(size_t size, bool zero) {
    if (size < kTesselHugePage) return zero ? std::calloc(1, size) : std::malloc(size);
    size_t rounded = (size + kTesselHugePage - 1) & ~(kTesselHugePage - 1);
    void *p = std::aligned_alloc(kTesselHugePage, rounded);
    if (!p) return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);   // advice only: without huge pages it still works
    if (zero) std::memset(p, 0, size);
    return p;
}

// size bytes of zeroed memory straight from the system, whose pages are
// touched (and so made) only as they are first written: a table of slots
// costs nothing until it fills. Blocks of a huge page or more start on a
// huge page boundary and are offered as huge pages. Null when memory ran
// out; given back with tsl_unmap_zeroed and the same size.
inline size_t tsl_mapped_size(size_t size) {
    const size_t unit = size >= kTesselHugePage ? kTesselHugePage : 4096;
    return (size + unit - 1) & ~(unit - 1);
}
inline void *tsl_map_zeroed(size_t size) {
    const size_t rounded = tsl_mapped_size(size);
    const size_t slack = rounded >= kTesselHugePage ? kTesselHugePage : 0;
    void *p = mmap(nullptr, rounded + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (!slack) return p;
    // the boundary inside, and the rest either side given back
    char *start = static_cast<char *>(p);
    char *aligned = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(start) + kTesselHugePage - 1) &
                                             ~uintptr_t(kTesselHugePage - 1));
    if (aligned > start) munmap(start, size_t(aligned - start));
    const size_t after = size_t(start + rounded + slack - (aligned + rounded));
    if (after) munmap(aligned + rounded, after);
    madvise(aligned, rounded, MADV_HUGEPAGE);   // advice only: without huge pages it still works
    return aligned;
}
inline void tsl_unmap_zeroed(void *p, size_t size) {
    if (p) munmap(p, tsl_mapped_size(size));
}

// An open-addressing table of slots doubled (from 1,024): the slots of the
// new array start zeroed, and place(slot) puts each slot of the old one
// into it once slots and capacity name the new array. False when memory
// ran out (the table is then as it was).
template <typename Slot, typename Place>
bool tsl_grow_slots(Slot *&slots, size_t &capacity, Place place) {
    size_t cap = capacity ? capacity * 2 : 1024;
    Slot *fresh = static_cast<Slot *>(tsl_alloc_large(cap * sizeof(Slot), true));
    if (!fresh) return false;
    Slot *old = slots;
    size_t old_cap = capacity;
    slots = fresh;
    capacity = cap;
    for (size_t i = 0; i < old_cap; i++) place(old[i]);
    std::free(old);
    return true;
}

#endif

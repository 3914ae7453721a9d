// The set of address-and-port tuples of the flow report: open addressing with
// linear probing in one flat table of 16-byte slots, doubled when three
// quarters full, so ten million tuples take 256 MiB and every look-up is a
// few cache lines whatever the order of the tuples. The hash is seeded per
// process, so a crafted trace cannot aim its tuples at one chain.
#ifndef GANNET_FLOWSET_H
#define GANNET_FLOWSET_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

struct fivetuple_t {
    uint32_t ipa;     // source address, as in the header
    uint32_t ipb;     // destination address
    uint16_t porta;   // source port, host order
    uint16_t portb;   // destination port
    uint8_t prot;
};

// The order of the tuples: ports, then addresses, then prot, each unsigned.
// The set does not need it; it is the order the report was defined with.
int flowset_cmp(const fivetuple_t &a, const fivetuple_t &b);

namespace gannet {

// The slots of a large set sit on 2 MiB boundaries and are offered to the
// system as huge pages: millions of tuples in small pages spend much of each
// look-up walking page tables.
template <typename T>
struct HugePageAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t(2) << 20;
    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U> &) {}
    T *allocate(size_t n) {
        size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) return static_cast<T *>(::operator new(bytes));
        size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void *p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE);   // advice: small pages work too
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) {
        if (n * sizeof(T) < kHugePage)
            ::operator delete(p);
        else
            std::free(p);
    }
    template <typename U>
    bool operator==(const HugePageAllocator<U> &) const { return true; }
};

class FlowSet {
public:
    explicit FlowSet(uint64_t seed = 0);
    // True when the tuple was not in the set yet (it is now).
    bool insert(const fivetuple_t &tuple);
    bool contains(const fivetuple_t &tuple) const;
    // Inserts n tuples; the number that were new. The slots of a batch are
    // fetched from memory together, so a set far larger than the caches
    // waits for memory once per batch rather than once per tuple.
    size_t insert_batch(const fivetuple_t *tuples, size_t n);
    uint64_t size() const { return size_; }
    size_t capacity() const { return slots_.size(); }

private:
    struct Slot {
        uint32_t ipa, ipb;
        uint16_t porta, portb;
        uint8_t prot;
        uint8_t used;
    };
    static_assert(sizeof(Slot) <= 16);

    size_t index_of(const fivetuple_t &t) const;
    bool insert_at(const fivetuple_t &t, size_t first);
    static bool same(const Slot &s, const fivetuple_t &t) {
        return s.ipa == t.ipa && s.ipb == t.ipb && s.porta == t.porta && s.portb == t.portb && s.prot == t.prot;
    }
    void grow();

    std::vector<Slot, HugePageAllocator<Slot>> slots_;
    size_t mask_;   // slots_.size() - 1
    uint64_t size_ = 0;
    uint64_t seed_;
};

}  // namespace gannet

#endif

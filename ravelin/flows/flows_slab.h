// Memory for the flow-naming API's per-flow records: slabs that hand out
// cells and take them back on a free list, so that a flow costs no
// allocator call, and large blocks offered to the system as huge pages.
#ifndef RAVELIN_FLOWS_SLAB_H
#define RAVELIN_FLOWS_SLAB_H

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace flows {

// Blocks of 2 MiB or more come on huge page boundaries and are offered to the
// system as huge pages: with many flows, faulting in small pages is a large
// part of what each new flow costs.
constexpr size_t kHugePage = size_t(2) << 20;

inline void *alloc_block(size_t bytes) {
    if (bytes < kHugePage) return std::malloc(bytes);
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = std::aligned_alloc(kHugePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

// Under AddressSanitizer each record comes from the heap, so that a record
// used after its flow ended is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define RVL_FLOWS_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RVL_FLOWS_POOL 0
#endif
#endif
#ifndef RVL_FLOWS_POOL
#define RVL_FLOWS_POOL 1
#endif

// Value-initialised records of type T from slabs: the first slabs are small,
// so a short trace stays small; later ones fill a huge page each.
template <typename T>
class SlabPool {
public:
    SlabPool() = default;
    SlabPool(const SlabPool &) = delete;
    SlabPool &operator=(const SlabPool &) = delete;
    ~SlabPool() {
        for (Cell *slab : slabs_) std::free(slab);
    }

    // null when memory ran out
    T *take() {
#if RVL_FLOWS_POOL
        void *cell;
        if (free_) {
            cell = free_;
            free_ = free_->next;
        } else {
            if (used_ == capacity_ && !add_slab()) return nullptr;
            cell = &slabs_.back()[used_++];
        }
        return new (cell) T();
#else
        return new (std::nothrow) T();
#endif
    }

    void give(T *rec) {
        if (!rec) return;
#if RVL_FLOWS_POOL
        rec->~T();
        Free *f = reinterpret_cast<Free *>(rec);
        f->next = free_;
        free_ = f;
#else
        delete rec;
#endif
    }

private:
    struct Cell {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    struct Free {
        Free *next;
    };
    static constexpr size_t kSmallSlab = size_t(64) << 10;
    static constexpr size_t kSmallSlabs = 16;

    bool add_slab() {
        size_t bytes = slabs_.size() < kSmallSlabs ? kSmallSlab : kHugePage;
        Cell *slab = static_cast<Cell *>(alloc_block(bytes));
        if (!slab) return false;
        try {
            slabs_.push_back(slab);
        } catch (const std::bad_alloc &) {
            std::free(slab);
            return false;
        }
        used_ = 0;
        capacity_ = bytes / sizeof(Cell);
        return true;
    }

    std::vector<Cell *> slabs_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    [[maybe_unused]] Free *free_ = nullptr;
};

}  // namespace flows

#endif

// Records of one type from slabs, and a free list of those given back, so
// that making and destroying a record calls no allocator: the flow manager's
// flows and the per-flow records of its callers. The first slabs are small,
// so a short trace stays small; later ones fill a huge page each. Builds with
// AddressSanitizer take every record from the heap, so that a record used
// after it was destroyed is still caught there.
#ifndef TESSEL_SLAB_POOL_H
#define TESSEL_SLAB_POOL_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "huge_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESSEL_SLAB_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSEL_SLAB_POOL 0
#endif
#endif
#ifndef TESSEL_SLAB_POOL
#define TESSEL_SLAB_POOL 1
#endif

template <typename T>
class SlabPool {
public:
    // No destructor: the slabs stay until release() or the end of the
    // process, so a record destroyed during exit still has somewhere to go.
    constexpr SlabPool() = default;
    SlabPool(const SlabPool &) = delete;
    SlabPool &operator=(const SlabPool &) = delete;

    // null when memory ran out
    template <typename... Args>
    T *make(Args &&...args) {
#if TESSEL_SLAB_POOL
        void *cell = take();
        return cell ? new (cell) T(std::forward<Args>(args)...) : nullptr;
#else
        return new (std::nothrow) T(std::forward<Args>(args)...);
#endif
    }

    void destroy(T *rec) {
        if (!rec) return;
#if TESSEL_SLAB_POOL
        rec->~T();
        Free *f = reinterpret_cast<Free *>(rec);
        f->next = free_;
        free_ = f;
#else
        delete rec;
#endif
    }

    // Frees every slab; the records still made from them are gone with them.
    void release() {
        while (slabs_) {
            Slab *next = slabs_->next;
            std::free(slabs_);
            slabs_ = next;
        }
        slab_count_ = used_ = capacity_ = 0;
        cells_ = nullptr;
        free_ = nullptr;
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
    // a slab: the link to the one before, then its cells
    struct Slab {
        Slab *next;
    };
    static constexpr size_t kCellsAt = (sizeof(Slab) + alignof(Cell) - 1) / alignof(Cell) * alignof(Cell);

    void *take() {
        if (free_) {
            Free *f = free_;
            free_ = f->next;
            return f;
        }
        if (used_ == capacity_ && !add_slab()) return nullptr;
        return &cells_[used_++];
    }

    bool add_slab() {
        size_t bytes = slab_count_ < kSmallSlabs ? kSmallSlab : kTesselHugePage;
        Slab *slab = static_cast<Slab *>(tsl_alloc_large(bytes, false));
        if (!slab) return false;
        slab->next = slabs_;
        slabs_ = slab;
        slab_count_++;
        cells_ = reinterpret_cast<Cell *>(reinterpret_cast<char *>(slab) + kCellsAt);
        used_ = 0;
        capacity_ = (bytes - kCellsAt) / sizeof(Cell);
        return true;
    }

    Slab *slabs_ = nullptr;
    size_t slab_count_ = 0;
    Cell *cells_ = nullptr;   // of the newest slab
    size_t used_ = 0;         // cells handed out from the newest slab
    size_t capacity_ = 0;     // cells of the newest slab
    [[maybe_unused]] Free *free_ = nullptr;
};

#endif

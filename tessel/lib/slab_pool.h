// Records of one type from slabs, and a free list of those given back, so
// that making and destroying a record calls no allocator: the flow manager's
// flows and the per-flow records of its callers. The first slabs are small,
// so a short trace stays small; later ones fill a huge page each. Builds with
// AddressSanitizer take every record from the heap, so that a record used
// after it was destroyed is still caught there.
#ifndef TESSEL_SLAB_POOL_H
#define TESSEL_SLAB_POOL_H

#include <cstddef>
#include <cstdint>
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
        uint32_t ref;
        return make_ref(&ref, std::forward<Args>(args)...);
    }

    // make, also giving the record's number in *ref: at(*ref) is the record
    // while it lives. Numbers are 32 bits wide and stay small while few
    // records live; a record freed gives its number to the next one made.
    // Builds without slabs keep a table of the numbered records.
    template <typename... Args>
    T *make_ref(uint32_t *ref, Args &&...args) {
        *ref = 0;
#if TESSEL_SLAB_POOL
        void *cell = take(ref);
        return cell ? new (cell) T(std::forward<Args>(args)...) : nullptr;
#else
        T *rec = new (std::nothrow) T(std::forward<Args>(args)...);
        if (rec && !number(rec, ref)) {
            delete rec;
            return nullptr;
        }
        return rec;
#endif
    }

    // ref: the number make_ref gave it (0 from make)
    void destroy(T *rec, uint32_t ref = 0) {
        if (!rec) return;
#if TESSEL_SLAB_POOL
        rec->~T();
        Free *f = reinterpret_cast<Free *>(rec);
        f->ref = ref;
        f->next = free_;
        free_ = f;
#else
        (void)ref;
        delete rec;
#endif
    }

    // A record of make_ref's, and its number.
    void destroy_ref(T *rec, uint32_t ref) {
        if (!rec) return;
#if !TESSEL_SLAB_POOL
        // a free number holds the next free one, shifted and tagged
        numbered_[ref] = reinterpret_cast<T *>((uintptr_t(free_number_) << 1) | 1);
        free_number_ = ref;
#endif
        destroy(rec, ref);
    }

#if TESSEL_SLAB_POOL
    T *at(uint32_t ref) const { return reinterpret_cast<T *>(&bases_[ref >> kShift][ref & (kStride - 1)]); }
#else
    T *at(uint32_t ref) const { return numbered_[ref]; }
#endif

    // The numbers' layout, for a table beside the pool with a place for each
    // number (a caller's record of its own at its flow's number): a number's
    // slab and its cell there, and the cells slab i holds.
    static constexpr size_t slab_of(uint32_t ref) { return ref >> kShift; }
    static constexpr size_t cell_of(uint32_t ref) { return ref & (kStride - 1); }
    static constexpr size_t slab_cells(size_t i) {
#if TESSEL_SLAB_POOL
        return small_slab(i) ? kSmallSlab / sizeof(Cell) : kStride;
#else
        (void)i;   // numbers are counted from 0 up, every slab's worth in turn
        return kStride;
#endif
    }

    // Frees every slab; the records still made from them are gone with them.
    void release() {
        for (size_t i = 0; i < slab_count_; i++) std::free(bases_[i]);
        std::free(bases_);
        bases_ = nullptr;
        bases_capacity_ = 0;
        slab_count_ = used_ = capacity_ = 0;
        cells_ = nullptr;
        free_ = nullptr;
#if !TESSEL_SLAB_POOL
        std::free(numbered_);
        numbered_ = nullptr;
        numbered_count_ = numbered_capacity_ = 0;
        free_number_ = kNoNumber;
#endif
    }

private:
    struct Cell {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    struct Free {
        Free *next;
        uint32_t ref;
    };
    static_assert(sizeof(T) >= sizeof(Free), "a record too small for the free list");
    static constexpr size_t kSmallSlab = size_t(64) << 10;
    static constexpr size_t kSmallSlabs = 16;
    // A slab is its cells alone. A record's number is its slab's place and
    // its cell's, side by side in the bits (at() costs a shift and a mask):
    // every slab has room for a power of two of numbers, kStride, which is as
    // many cells as a huge slab holds; that slab is a whole number of huge
    // pages, chosen so that little of its last page goes unused.
    static constexpr size_t huge_bytes(size_t shift) {
        return ((size_t(1) << shift) * sizeof(Cell) + kTesselHugePage - 1) & ~(kTesselHugePage - 1);
    }
    static constexpr size_t pick_shift() {
        size_t shift = 0;
        while ((size_t(1) << (shift + 1)) * sizeof(Cell) <= kTesselHugePage) shift++;
        // up to four times as many cells, where a sixteenth or more of the
        // pages would go unused
        for (size_t k = shift; k < shift + 3; k++) {
            const size_t used = (size_t(1) << k) * sizeof(Cell);
            if ((huge_bytes(k) - used) * 16 < huge_bytes(k)) return k;
        }
        return shift + 3;
    }
    static constexpr size_t kShift = pick_shift();
    static constexpr size_t kStride = size_t(1) << kShift;
    static constexpr bool small_slab(size_t i) { return i < kSmallSlabs && kSmallSlab / sizeof(Cell) < kStride; }

#if !TESSEL_SLAB_POOL
    static constexpr uint32_t kNoNumber = UINT32_MAX;
    bool number(T *rec, uint32_t *ref) {
        if (free_number_ != kNoNumber) {
            *ref = free_number_;
            free_number_ = uint32_t(reinterpret_cast<uintptr_t>(numbered_[*ref]) >> 1);
        } else {
            if (numbered_count_ == numbered_capacity_) {
                size_t cap = numbered_capacity_ ? numbered_capacity_ * 2 : 1024;
                if (cap >= kNoNumber) return false;
                T **grown = static_cast<T **>(std::realloc(numbered_, cap * sizeof(T *)));
                if (!grown) return false;
                numbered_ = grown;
                numbered_capacity_ = cap;
            }
            *ref = uint32_t(numbered_count_++);
        }
        numbered_[*ref] = rec;
        return true;
    }
    T **numbered_ = nullptr;
    size_t numbered_count_ = 0;
    size_t numbered_capacity_ = 0;
    uint32_t free_number_ = kNoNumber;
#endif

    void *take(uint32_t *ref) {
        if (free_) {
            Free *f = free_;
            free_ = f->next;
            *ref = f->ref;
            return f;
        }
        if (used_ == capacity_ && !add_slab()) return nullptr;
        *ref = uint32_t((slab_count_ - 1) << kShift | used_);
        return &cells_[used_++];
    }

    bool add_slab() {
        const bool small = small_slab(slab_count_);
        const size_t bytes = small ? kSmallSlab : huge_bytes(kShift);
        if ((slab_count_ + 1) * kStride > size_t(UINT32_MAX) + 1) return false;
        if (slab_count_ == bases_capacity_) {
            size_t cap = bases_capacity_ ? bases_capacity_ * 2 : 64;
            Cell **grown = static_cast<Cell **>(std::realloc(bases_, cap * sizeof(Cell *)));
            if (!grown) return false;
            bases_ = grown;
            bases_capacity_ = cap;
        }
        Cell *cells = static_cast<Cell *>(tsl_alloc_large(bytes, false));
        if (!cells) return false;
        slab_count_++;
        cells_ = cells;
        bases_[slab_count_ - 1] = cells_;
        used_ = 0;
        capacity_ = small ? bytes / sizeof(Cell) : kStride;
        return true;
    }

    Cell **bases_ = nullptr;  // the cells of each slab, oldest first
    size_t bases_capacity_ = 0;
    size_t slab_count_ = 0;
    Cell *cells_ = nullptr;   // of the newest slab
    size_t used_ = 0;         // cells handed out from the newest slab
    size_t capacity_ = 0;     // cells of the newest slab
    [[maybe_unused]] Free *free_ = nullptr;
};

#endif

// The table of live flows: open addressing with linear probing over slots
// that hold the key's hash (its low 32 bits) and the flow, so a lookup touches
// one slot array entry and the flow itself. Erasing shifts the following entries back, so no
// tombstones accumulate. Grows at half full, a little with each insert.
#ifndef TESSEL_FLOW_MAP_H
#define TESSEL_FLOW_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flowid_int.h"
#include "huge_pages.h"
#include "slab_pool.h"
#include "tessel.h"

// Where the flows live: with slabs, a slot names its flow by the flow's
// number there and keeps 32 bits of the key's hash, eight bytes in all.
extern SlabPool<Flow> tsl_flow_pool __attribute__((visibility("hidden")));

class FlowMap {
public:
    FlowMap() = default;
    ~FlowMap() { clear(); }
    FlowMap(const FlowMap &) = delete;
    FlowMap &operator=(const FlowMap &) = delete;

    size_t size() const { return count_; }

    Flow *find(const FlowId &key) const { return find(key, FlowIdOps::hash(key)); }

    // h is FlowIdOps::hash(key).
    Flow *find(const FlowId &key, uint64_t h) const {
        if (Flow *f = find_in(slots_, mask_, key, h)) return f;
        return old_ ? find_in(old_, old_mask_, key, h) : nullptr;
    }

    // For a caller that looks ahead: the slot a lookup by h starts at, into
    // the cache, and the flow whose hash is h among the first slots of its
    // run (a hint only: its key is not compared).
    void prefetch(uint64_t h) const {
        if (slots_) __builtin_prefetch(&slots_[h & mask_]);
        if (old_) __builtin_prefetch(&old_[h & old_mask_]);
    }
    Flow *hint(uint64_t h) const {
        if (Flow *f = hint_in(slots_, mask_, h)) return f;
        return old_ ? hint_in(old_, old_mask_, h) : nullptr;
    }

    // False when memory ran out (the table is unchanged).
    bool insert(Flow *flow) { return insert(flow, FlowIdOps::hash(flow->id)); }

    // h is FlowIdOps::hash(flow->id).
    bool insert(Flow *flow, uint64_t h) {
        if (old_) move_some(kMovesPerInsert);
        if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
        place(slots_, mask_, flow, h);
        count_++;
        return true;
    }

    void erase(const Flow *flow) {
        uint64_t h = FlowIdOps::hash(flow->id);
        if (erase_in(slots_, mask_, flow, h) || (old_ && erase_in(old_, old_mask_, flow, h))) count_--;
    }

    template <typename F>
    void for_each(F f) const {
        for (size_t i = 0; i < capacity_; i++)
            if (slots_[i].used()) f(slots_[i].flow());
        for (size_t i = 0; i < old_capacity_; i++)
            if (old_[i].used()) f(old_[i].flow());
    }

    // For a caller that takes every flow out and then forgets them all: one
    // fewer counted meanwhile (its slot stays until forget_all).
    void forget_one() { count_--; }

    // Forgets every flow at once (the flows themselves are left alone); the
    // slots stay for the flows to come.
    void forget_all() {
        if (old_) {
            tsl_unmap_zeroed(old_, old_capacity_ * sizeof(Slot));
            old_ = nullptr;
            old_capacity_ = old_mask_ = 0;
        }
        if (slots_) std::memset(static_cast<void *>(slots_), 0, capacity_ * sizeof(Slot));
        count_ = 0;
    }

    void clear() {
        tsl_unmap_zeroed(slots_, capacity_ * sizeof(Slot));
        tsl_unmap_zeroed(old_, old_capacity_ * sizeof(Slot));
        slots_ = old_ = nullptr;
        capacity_ = mask_ = count_ = 0;
        old_capacity_ = old_mask_ = 0;
    }

    // While the flows of the array before the last growth move over.
    bool growing() const { return old_ != nullptr; }

private:
#if TESSEL_SLAB_POOL
    struct Slot {
        uint32_t hash32;
        uint32_t ref;   // the flow's number in the pool plus one; 0: empty
        bool used() const { return ref != 0; }
        uint32_t tag() const { return hash32; }
        Flow *flow() const { return tsl_flow_pool.at(ref - 1); }
        bool holds(const Flow *f, uint64_t h) const { return ref == f->pool_ref + 1 && hash32 == uint32_t(h); }
        void set(Flow *f, uint64_t h) {
            hash32 = uint32_t(h);
            ref = f->pool_ref + 1;
        }
    };
#else
    struct Slot {
        uint64_t hash;
        Flow *ptr;   // null: empty
        bool used() const { return ptr != nullptr; }
        uint32_t tag() const { return uint32_t(hash); }
        Flow *flow() const { return ptr; }
        bool holds(const Flow *f, uint64_t) const { return ptr == f; }
        void set(Flow *f, uint64_t h) {
            hash = h;
            ptr = f;
        }
    };
#endif

    // The old array's slots that move with each insert: at least two, so
    // that the move ends before the new array is half full in its turn.
    static constexpr size_t kMovesPerInsert = 16;

    static Flow *find_in(const Slot *slots, size_t mask, const FlowId &key, uint64_t h) {
        if (!slots) return nullptr;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot &s = slots[i];
            if (!s.used()) return nullptr;
            if (s.tag() == uint32_t(h) && FlowIdOps::equal(s.flow()->id, key, h)) return s.flow();
        }
    }

    static Flow *hint_in(const Slot *slots, size_t mask, uint64_t h) {
        if (!slots) return nullptr;
        size_t i = h & mask;
        for (int k = 0; k < 4; k++, i = (i + 1) & mask) {
            const Slot &s = slots[i];
            if (!s.used()) return nullptr;
            if (s.tag() == uint32_t(h)) return s.flow();
        }
        return nullptr;
    }

    static void place(Slot *slots, size_t mask, Flow *flow, uint64_t h) {
        size_t i = h & mask;
        while (slots[i].used()) i = (i + 1) & mask;
        slots[i].set(flow, h);
    }

    static bool erase_in(Slot *slots, size_t mask, const Flow *flow, uint64_t h) {
        if (!slots) return false;
        size_t i = h & mask;
        while (!slots[i].holds(flow, h)) {
            if (!slots[i].used()) return false;
            i = (i + 1) & mask;
        }
        // backward-shift deletion keeps every probe sequence unbroken
        for (size_t j = (i + 1) & mask; slots[j].used(); j = (j + 1) & mask) {
            size_t home = slots[j].tag() & mask;
            bool movable = (i <= j) ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                slots[i] = slots[j];
                i = j;
            }
        }
        slots[i] = Slot{};
        return true;
    }

    // Doubling does not move every flow at once: the old array stays beside
    // the new one, and each insert moves a few of its runs (the slots between
    // two empty ones) across, whole, so a lookup in the old array never meets
    // a run cut short. A lookup tries the new array, then the old.
    bool grow() {
        if (old_) move_some(old_capacity_);
        const size_t cap = capacity_ ? capacity_ * 2 : 1024;
        Slot *fresh = static_cast<Slot *>(tsl_map_zeroed(cap * sizeof(Slot)));
        if (!fresh) return false;
        if (count_ == 0) {
            tsl_unmap_zeroed(slots_, capacity_ * sizeof(Slot));
        } else {
            old_ = slots_;
            old_capacity_ = capacity_;
            old_mask_ = mask_;
            // the move starts after an empty slot: at most half are used
            size_t at = 0;
            while (old_[at].used()) at++;
            cursor_ = at;
            left_ = old_capacity_;
        }
        slots_ = fresh;
        capacity_ = cap;
        mask_ = cap - 1;
        return true;
    }

    // Moves the runs of the old array that begin within the next budget
    // slots; frees the old array once all have moved.
    void move_some(size_t budget) {
        while (budget && left_) {
            // cursor_ is empty or the start of a run that follows an empty slot
            size_t i = cursor_;
            size_t steps = 0;
            do {
                Slot &s = old_[i];
                if (s.used()) {
                    place(slots_, mask_, s.flow(), s.tag());
                    s = Slot{};
                }
                i = (i + 1) & old_mask_;
                steps++;
            } while (old_[i].used() && steps < left_);
            cursor_ = i;
            left_ -= steps;
            budget = steps >= budget ? 0 : budget - steps;
        }
        if (!left_) {
            tsl_unmap_zeroed(old_, old_capacity_ * sizeof(Slot));
            old_ = nullptr;
            old_capacity_ = old_mask_ = 0;
        }
    }

    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t count_ = 0;   // in both arrays
    // the array before the last growth, while its flows move over
    Slot *old_ = nullptr;
    size_t old_capacity_ = 0;
    size_t old_mask_ = 0;
    size_t cursor_ = 0;   // where the move goes on
    size_t left_ = 0;     // old slots not yet passed
};

#endif

// The table of live flows: open addressing with linear probing over slots
// that hold the key's hash (its low 32 bits) and the flow, so a lookup touches
// one slot array entry and the flow itself. Erasing shifts the following entries back, so no
// tombstones accumulate. Grows at half full.
#ifndef TESSEL_FLOW_MAP_H
#define TESSEL_FLOW_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
    ~FlowMap() { std::free(slots_); }
    FlowMap(const FlowMap &) = delete;
    FlowMap &operator=(const FlowMap &) = delete;

    size_t size() const { return count_; }

    Flow *find(const FlowId &key) const { return find(key, FlowIdOps::hash(key)); }

    // h is FlowIdOps::hash(key).
    Flow *find(const FlowId &key, uint64_t h) const {
        if (!slots_) return nullptr;
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (!s.used()) return nullptr;
            if (s.tag() == uint32_t(h) && FlowIdOps::equal(s.flow()->id, key)) return s.flow();
        }
    }

    // For a caller that looks ahead: the slot a lookup by h starts at, into
    // the cache, and the flow whose hash is h among the first slots of its
    // run (a hint only: its key is not compared).
    void prefetch(uint64_t h) const {
        if (slots_) __builtin_prefetch(&slots_[h & mask_]);
    }
    Flow *hint(uint64_t h) const {
        if (!slots_) return nullptr;
        size_t i = h & mask_;
        for (int k = 0; k < 4; k++, i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (!s.used()) return nullptr;
            if (s.tag() == uint32_t(h)) return s.flow();
        }
        return nullptr;
    }

    // False when memory ran out (the table is unchanged).
    bool insert(Flow *flow) { return insert(flow, FlowIdOps::hash(flow->id)); }

    // h is FlowIdOps::hash(flow->id).
    bool insert(Flow *flow, uint64_t h) {
        if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
        place(flow, h);
        count_++;
        return true;
    }

    void erase(const Flow *flow) {
        if (!slots_) return;
        uint64_t h = FlowIdOps::hash(flow->id);
        size_t i = h & mask_;
        while (!slots_[i].holds(flow, h)) {
            if (!slots_[i].used()) return;
            i = (i + 1) & mask_;
        }
        // backward-shift deletion keeps every probe sequence unbroken
        for (size_t j = (i + 1) & mask_; slots_[j].used(); j = (j + 1) & mask_) {
            size_t home = slots_[j].tag() & mask_;
            bool movable = (i <= j) ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        count_--;
    }

    template <typename F>
    void for_each(F f) const {
        for (size_t i = 0; i < capacity_; i++)
            if (slots_[i].used()) f(slots_[i].flow());
    }

    void clear() {
        std::free(slots_);
        slots_ = nullptr;
        capacity_ = mask_ = count_ = 0;
    }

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

    void place(Flow *flow, uint64_t h) {
        size_t i = h & mask_;
        while (slots_[i].used()) i = (i + 1) & mask_;
        slots_[i].set(flow, h);
    }

    bool grow() {
        // the flows are placed by the new array's mask
        const bool grown = tsl_grow_slots(slots_, capacity_, [this](const Slot &s) {
            mask_ = capacity_ - 1;
            if (s.used()) place(s.flow(), s.tag());
        });
        if (grown) mask_ = capacity_ - 1;
        return grown;
    }

    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t count_ = 0;
};

#endif

// Connections closed lately, kept by their endpoints for the hold time.
#include "flows_closed.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "huge_pages.h"

namespace flows {

uint64_t endpoints_hash(const EndpointsKey &k) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < sizeof k.bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, k.bytes + i, 8);
        h = (h ^ w) * 0x100000001b3ULL;
    }
    // Multiplication carries bits only upwards, while the table takes its start slot from the low
    // bits, so the high bits are folded down to take part in that choice.
    return h ^ (h >> 29);
}

bool EndpointsKey::operator==(const EndpointsKey &o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }

EndpointsKey endpoints_key(int family, const uint8_t *a, uint16_t port_a, const uint8_t *b, uint16_t port_b) {
    uint8_t x[18] = {}, y[18] = {};
    size_t n = family == AF_INET6 ? 16 : 4;
    std::memcpy(x, a, n);
    std::memcpy(y, b, n);
    std::memcpy(x + 16, &port_a, 2);
    std::memcpy(y + 16, &port_b, 2);
    EndpointsKey k{};
    // Any order will do as long as both directions agree on it, so the raw bytes are compared;
    // with equal addresses the port bytes decide.
    bool swap = std::memcmp(x, y, sizeof x) > 0;
    std::memcpy(k.bytes, swap ? y : x, 18);
    std::memcpy(k.bytes + 18, swap ? x : y, 18);
    k.bytes[36] = family == AF_INET6 ? 6 : 4;
    return k;
}

EndpointsTable::~EndpointsTable() { std::free(slots_); }

bool EndpointsTable::put(const EndpointsKey &key, uint64_t h, double when) {
    // Growing before more than half the slots are taken leaves slot_for an empty slot to stop at.
    // With 8 slots, the fifth pair makes the table grow; with none yet, the first pair does.
    if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
    Slot &s = slot_for(key, h);
    if (!used(s)) {
        s.key = key;
        stamp(s.key, gen_);
        count_++;
    }
    s.when = when;
    return true;
}

const double *EndpointsTable::get(const EndpointsKey &key, uint64_t h) const {
    // An empty table may have no array at all, and slot_for would then probe through a null
    // pointer.
    if (!count_) return nullptr;
    const Slot &s = slot_for(key, h);
    return used(s) ? &s.when : nullptr;
}

void EndpointsTable::prefetch(uint64_t h) const {
    if (count_) __builtin_prefetch(&slots_[h & (capacity_ - 1)]);
}

void EndpointsTable::clear() {
    if (!count_) return;
    count_ = 0;
    gen_ = (gen_ + 1) & 0xffffff;
    // after 2^24 generations a slot's stamp could come round again
    if (gen_ == 0) std::memset(static_cast<void *>(slots_), 0, capacity_ * sizeof(Slot));
}

void EndpointsTable::swap(EndpointsTable &o) {
    std::swap(slots_, o.slots_);
    std::swap(capacity_, o.capacity_);
    std::swap(count_, o.count_);
    // The stamps in the slots have meaning only against this generation, so it has to move with
    // the array.
    std::swap(gen_, o.gen_);
}

EndpointsTable::Slot &EndpointsTable::slot_for(const EndpointsKey &key, uint64_t h) const {
    EndpointsKey stamped = key;
    stamp(stamped, gen_);
    size_t mask = capacity_ - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask)
        if (!used(slots_[i]) || slots_[i].key == stamped) return slots_[i];
}

bool EndpointsTable::grow() {
    return tsl_grow_slots(slots_, capacity_, [this](const Slot &s) {
        if (!used(s)) return;
        EndpointsKey key = s.key;
        // endpoints_hash covers the stamp bytes, and callers hash keys that have them zero.
        // Clearing the old stamp puts the pair where a lookup will start.
        stamp(key, 0);
        slot_for(key, endpoints_hash(key)) = s;
    });
}

bool RecentlyClosed::add(const EndpointsKey &key, double when) {
    if (!started_) {
        started_ = true;
        start_ = when;
    } else if (when - start_ > kHold) {
        current_.swap(previous_);
        current_.clear();
        start_ = when;
    }
    return current_.put(key, endpoints_hash(key), when);
}

bool RecentlyClosed::contains(const EndpointsKey &key, double when) const {
    const uint64_t h = endpoints_hash(key);
    // The current table goes first because a pair found in both has its later time there.
    const double *t = current_.get(key, h);
    if (!t) t = previous_.get(key, h);
    // A table can hold pairs past the hold time, so the age is checked too: one put in at 100 and
    // asked for at 350 is 250 old and no longer counts.
    return t && when - *t <= kHold;
}

}  // namespace flows

// Connections closed lately: the flow-naming API asks it whether a TCP
// segment that may not start a flow belongs to a connection that just ended.
#ifndef RAVELIN_FLOWS_CLOSED_H
#define RAVELIN_FLOWS_CLOSED_H

#include <cstddef>
#include <cstdint>

namespace flows {

// Both endpoints of a TCP connection, in a fixed order.
struct EndpointsKey {
    // lower endpoint first: address (16 bytes, IPv4 in the first 4) and port;
    // then the IP version (4 or 6), so an IPv4 pair never equals an IPv6 one;
    // the last three bytes are zero (a table stamps its slots' keys there)
    uint8_t bytes[40];
    bool operator==(const EndpointsKey &o) const;
};

// family: AF_INET or AF_INET6; the addresses as in the header, the ports in
// host order. Either order of the two endpoints gives the same key.
EndpointsKey endpoints_key(int family, const uint8_t *a, uint16_t port_a, const uint8_t *b, uint16_t port_b);
uint64_t endpoints_hash(const EndpointsKey &key);

// Endpoint pairs with the time each was last put in: open addressing with
// linear probing over one array. Emptying it forgets every pair at once and
// writes nothing: each slot carries the generation it was written in, and a
// slot of an earlier one counts as empty.
class EndpointsTable {
public:
    EndpointsTable() = default;
    ~EndpointsTable();
    EndpointsTable(const EndpointsTable &) = delete;
    EndpointsTable &operator=(const EndpointsTable &) = delete;

    // false when memory ran out (the pair is then not kept)
    // h: endpoints_hash(key)
    bool put(const EndpointsKey &key, uint64_t h, double when);
    const double *get(const EndpointsKey &key, uint64_t h) const;
    // The slot a lookup of key starts at, into the cache.
    void prefetch(uint64_t h) const;
    size_t size() const { return count_; }
    void clear();
    void swap(EndpointsTable &o);

private:
    struct Slot {
        // all zero: empty (a used key has its IP version set); its last
        // three bytes: the generation it was written in
        EndpointsKey key;
        double when;
    };
    static uint32_t stamp_of(const EndpointsKey &k) {
        return uint32_t(k.bytes[37] | k.bytes[38] << 8 | k.bytes[39] << 16);
    }
    static void stamp(EndpointsKey &k, uint32_t gen) {
        k.bytes[37] = uint8_t(gen);
        k.bytes[38] = uint8_t(gen >> 8);
        k.bytes[39] = uint8_t(gen >> 16);
    }
    bool used(const Slot &s) const { return s.key.bytes[36] != 0 && stamp_of(s.key) == gen_; }
    Slot &slot_for(const EndpointsKey &key, uint64_t h) const;
    bool grow();

    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
    uint32_t gen_ = 0;   // 24 bits
};

// Connections that closed lately, so that the last acknowledgement of a
// closed connection is told apart from packets of connections whose opening
// was not seen. Two generations: pairs go into the current table, and once it
// was started more than the hold time ago it becomes the previous one and the
// older is emptied, so every pair closed within the hold time is in one of
// the two.
class RecentlyClosed {
public:
    bool add(const EndpointsKey &key, double when);
    bool contains(const EndpointsKey &key, double when) const;
    // What contains(key, ...) will read, into the cache.
    void prefetch(const EndpointsKey &key) const {
        const uint64_t h = endpoints_hash(key);
        current_.prefetch(h);
        previous_.prefetch(h);
    }
    size_t size() const { return current_.size() + previous_.size(); }

private:
    static constexpr double kHold = 240;
    EndpointsTable current_, previous_;
    bool started_ = false;
    double start_ = 0;
};

}  // namespace flows

#endif

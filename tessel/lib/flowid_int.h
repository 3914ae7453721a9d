// Key building, hashing and comparison for the flow table's packet path:
// inline, so that matching a packet calls nothing for them.
#ifndef TESSEL_FLOWID_INT_H
#define TESSEL_FLOWID_INT_H

#include <cstring>

#include "flowid.h"
#include "slab_pool.h"

// The addresses of a live IPv6 flow, side a's then side b's, by the number
// its key holds.
struct FlowAddr6 {
    uint8_t a[16];
    uint8_t b[16];
};
extern SlabPool<FlowAddr6> tsl_addr6_pool __attribute__((visibility("hidden")));

struct FlowIdOps {
    static FlowId make4(uint32_t ip_src, uint32_t ip_dst, uint16_t port_src, uint16_t port_dst, uint8_t protocol,
                        uint16_t vlan_id, uint64_t id, uint8_t dir) {
        FlowId k{FlowId::Unfilled{}};
        // the whole union is cleared so that a copy never carries stale bytes
        std::memset(&k.ip_a, 0, sizeof k.ip_a);
        std::memset(&k.ip_b, 0, sizeof k.ip_b);
        k.ip_a.ip4_a = ip_src;
        k.ip_b.ip4_b = ip_dst;
        fill_rest(k, port_src, port_dst, protocol, 4, vlan_id, id, dir);
        return k;
    }

    static FlowId make6(const uint8_t *ip_src, const uint8_t *ip_dst, uint16_t port_src, uint16_t port_dst,
                        uint8_t protocol, uint16_t vlan_id, uint64_t id, uint8_t dir) {
        FlowId k{FlowId::Unfilled{}};
        std::memcpy(k.ip_a.ip6_a, ip_src, 16);
        std::memcpy(k.ip_b.ip6_b, ip_dst, 16);
        fill_rest(k, port_src, port_dst, protocol, 6, vlan_id, id, dir);
        return k;
    }

    static bool equal(const FlowId &a, const FlowId &o) {
        if (a.port_b != o.port_b || a.port_a != o.port_a || a.ip_v != o.ip_v) return false;
        if (a.ip_v == 6) {
            if (std::memcmp(a.ip_a.ip6_a, o.ip_a.ip6_a, 16) != 0) return false;
            if (std::memcmp(a.ip_b.ip6_b, o.ip_b.ip6_b, 16) != 0) return false;
        } else {
            if (a.ip_b.ip4_b != o.ip_b.ip4_b || a.ip_a.ip4_a != o.ip_a.ip4_a) return false;
        }
        return a.vlan == o.vlan && a.proto == o.proto;
    }

    // The key a flow keeps, from the key a lookup goes by and its hash h;
    // false when memory ran out for an IPv6 flow's addresses.
    static bool store(const FlowId &k, uint64_t h, FlowKey *out) {
        FlowKey &s = *out;
        if (k.ip_v == 6) {
            FlowAddr6 *addr = tsl_addr6_pool.make_ref(&s.a);
            if (!addr) return false;
            std::memcpy(addr->a, k.ip_a.ip6_a, 16);
            std::memcpy(addr->b, k.ip_b.ip6_b, 16);
            s.b = uint32_t(h >> 32);
        } else {
            s.a = k.ip_a.ip4_a;
            s.b = k.ip_b.ip4_b;
        }
        s.port_a = k.port_a;
        s.port_b = k.port_b;
        s.proto = k.proto;
        s.ip_v = k.ip_v;
        s.vlan = k.vlan;
        s.id_num = k.id_num;
        s.init_dir = k.init_dir;
        return true;
    }

    // What store took, given back when the flow ends.
    static void unstore(FlowKey &s) {
        if (s.ip_v == 6) tsl_addr6_pool.destroy_ref(addr6(s), s.a);
    }

    static FlowAddr6 *addr6(const FlowKey &s) { return tsl_addr6_pool.at(s.a); }

    // A flow's key against a lookup's key k whose hash is h. The IPv6
    // addresses are read only where all else, and the hash, agree.
    static bool equal(const FlowKey &s, const FlowId &k, uint64_t h) {
        if (s.port_b != k.port_b || s.port_a != k.port_a || s.ip_v != k.ip_v) return false;
        if (k.ip_v == 6) {
            if (s.b != uint32_t(h >> 32) || s.vlan != k.vlan || s.proto != k.proto) return false;
            const FlowAddr6 *addr = addr6(s);
            return std::memcmp(addr->a, k.ip_a.ip6_a, 16) == 0 && std::memcmp(addr->b, k.ip_b.ip6_b, 16) == 0;
        }
        return s.b == k.ip_b.ip4_b && s.a == k.ip_a.ip4_a && s.vlan == k.vlan && s.proto == k.proto;
    }

    static FlowId full(const FlowKey &s) {
        if (s.ip_v == 6) {
            const FlowAddr6 *addr = addr6(s);
            return make6(addr->a, addr->b, s.port_a, s.port_b, s.proto, s.vlan, s.id_num, s.init_dir);
        }
        return make4(s.a, s.b, s.port_a, s.port_b, s.proto, s.vlan, s.id_num, s.init_dir);
    }

    // The hash of the key the flow was stored by.
    static uint64_t hash(const FlowKey &s) {
        if (s.ip_v == 6) return hash(full(s));
        return hash_of(uint64_t(s.a) | uint64_t(s.b) << 32, s.port_a, s.port_b, s.proto, s.ip_v, s.vlan);
    }

    // The key's words folded by 64x64->128-bit multiplies, the high half
    // folded into the low (which the table's mask takes); IPv4 keys read only
    // their four address bytes.
    static uint64_t hash(const FlowId &k) {
        uint64_t addr;
        if (k.ip_v == 6) {
            uint64_t w[4];
            std::memcpy(w, k.ip_a.ip6_a, 16);
            std::memcpy(w + 2, k.ip_b.ip6_b, 16);
            addr = fold(w[0] ^ 0xa0761d6478bd642fULL, w[1] ^ 0xe7037ed1a0b428dbULL) ^
                   fold(w[2] ^ 0x8ebc6af09c88c6e3ULL, w[3] ^ 0x589965cc75374cc3ULL);
        } else {
            addr = uint64_t(k.ip_a.ip4_a) | uint64_t(k.ip_b.ip4_b) << 32;
        }
        return hash_of(addr, k.port_a, k.port_b, k.proto, k.ip_v, k.vlan);
    }

private:
    static uint64_t hash_of(uint64_t addr, uint16_t port_a, uint16_t port_b, uint8_t proto, uint8_t ip_v,
                            uint16_t vlan) {
        uint64_t rest = uint64_t(port_a) | uint64_t(port_b) << 16 | uint64_t(proto) << 32 | uint64_t(ip_v) << 40 |
                        uint64_t(vlan) << 48;
        return fold(addr ^ 0x243f6a8885a308d3ULL, rest ^ 0x9e3779b97f4a7c15ULL);
    }

    static uint64_t fold(uint64_t a, uint64_t b) {
        unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
        return uint64_t(m) ^ uint64_t(m >> 64);
    }

    static void fill_rest(FlowId &k, uint16_t port_src, uint16_t port_dst, uint8_t protocol, uint8_t version,
                          uint16_t vlan_id, uint64_t id, uint8_t dir) {
        k.port_a = port_src;
        k.port_b = port_dst;
        k.proto = protocol;
        k.ip_v = version;
        k.vlan = vlan_id;
        k.id_num = id;
        k.init_dir = dir;
    }
};

#endif

/*
 * Carries out the parts of both flow keys that are not inline in the headers. Construction,
 * equality and hashing hand over to FlowIdOps, so these members and the packet path cannot
 * disagree. Ordering and text are worked out here on the full key, which a FlowKey first rebuilds,
 * reading the address pool if it is IPv6.
 */
#include "flowid.h"
#include "flowid_int.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

FlowId::FlowId() : port_a(0), port_b(0), proto(0), ip_v(4), vlan(0), id_num(0), init_dir(0) {
    ip_a.ip4_a = 0;
    ip_b.ip4_b = 0;
}

FlowId::FlowId(uint32_t ip_src, uint32_t ip_dst, uint16_t port_src, uint16_t port_dst, uint8_t protocol,
               uint16_t vlan_id, uint64_t id, uint8_t dir)
    : FlowId(FlowIdOps::make4(ip_src, ip_dst, port_src, port_dst, protocol, vlan_id, id, dir)) {}

FlowId::FlowId(const uint8_t *ip_src, const uint8_t *ip_dst, uint16_t port_src, uint16_t port_dst,
               uint8_t protocol, uint16_t vlan_id, uint64_t id, uint8_t dir)
    : FlowId(FlowIdOps::make6(ip_src, ip_dst, port_src, port_dst, protocol, vlan_id, id, dir)) {}

bool FlowId::operator==(const FlowId &o) const { return FlowIdOps::equal(*this, o); }

// Flow number and direction are left out, as in equality, so keys that compare equal never order
// apart.
bool FlowId::operator<(const FlowId &o) const {
    if (port_b != o.port_b) return port_b < o.port_b;
    if (port_a != o.port_a) return port_a < o.port_a;
    if (ip_v != o.ip_v) return ip_v < o.ip_v;
    if (ip_v == 6) {
        int c = std::memcmp(ip_a.ip6_a, o.ip_a.ip6_a, 16);
        if (c != 0) return c < 0;
        c = std::memcmp(ip_b.ip6_b, o.ip_b.ip6_b, 16);
        if (c != 0) return c < 0;
    } else {
        if (ip_b.ip4_b != o.ip_b.ip4_b) return ip_b.ip4_b < o.ip_b.ip4_b;
        if (ip_a.ip4_a != o.ip_a.ip4_a) return ip_a.ip4_a < o.ip_a.ip4_a;
    }
    if (vlan != o.vlan) return vlan < o.vlan;
    return proto < o.proto;
}

size_t FlowId::hash() const { return size_t(FlowIdOps::hash(*this)); }

void FlowId::side_str(bool side_a, char *ret) const {
    if (!ret) return;
    if (ip_v == 4) {
        struct in_addr a;
        a.s_addr = side_a ? ip_a.ip4_a : ip_b.ip4_b;
        // inet_ntoa returns a buffer its next call overwrites, so the text is copied out at once.
        std::strcpy(ret, inet_ntoa(a));
    } else {
        inet_ntop(AF_INET6, side_a ? ip_a.ip6_a : ip_b.ip6_b, ret, 46);
    }
}

constinit SlabPool<FlowAddr6> tsl_addr6_pool;

FlowId FlowKey::full() const { return FlowIdOps::full(*this); }

const uint8_t *FlowKey::side6(bool side_a) const {
    if (ip_v == 4) return nullptr;
    const FlowAddr6 *addr = FlowIdOps::addr6(*this);
    return side_a ? addr->a : addr->b;
}

void FlowKey::side_str(bool side_a, char *ret) const {
    const FlowId id = full();
    // FlowId's own side_str is private; its public getters reach the same side.
    if (side_a)
        id.get_external_ip_str(ret);
    else
        id.get_local_ip_str(ret);
}

// The owner of a packet's flow among several processes (bastion -j and the
// map of a cluster run), from the flow manager's view of the packet.
#include <cstring>

#include "ravelin_flows.h"
#include "tessel.h"

namespace {

// An endpoint as one word: the address folded to 64 bits, and the port.
uint64_t endpoint4(const uint8_t *addr, uint16_t port) {
    uint32_t w;
    std::memcpy(&w, addr, 4);
    return uint64_t(w) | uint64_t(port) << 32;
}

uint64_t endpoint6(const uint8_t *addr, uint16_t port) {
    uint64_t x, y;
    std::memcpy(&x, addr, 8);
    std::memcpy(&y, addr + 8, 8);
    return (x ^ y * 0x9e3779b97f4a7c15ULL) ^ uint64_t(port) << 48;
}

// The same for both orders of the two endpoints.
unsigned owner_of(bool v6, const uint8_t *src, uint16_t sport, const uint8_t *dst, uint16_t dport, unsigned parts) {
    const uint64_t a = v6 ? endpoint6(src, sport) : endpoint4(src, sport);
    const uint64_t b = v6 ? endpoint6(dst, dport) : endpoint4(dst, dport);
    uint64_t h = (a + b) * 0x9e3779b97f4a7c15ULL ^ (a ^ b) * 0xc2b2ae3d27d4eb4fULL;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    return unsigned((unsigned __int128)h * parts >> 64);
}

}  // namespace

extern "C" unsigned rvl_flows_packet_owner(plover_packet_t *packet, unsigned parts) {
    if (parts <= 1 || !packet) return 0;
    tsl_packet_view_t v;
    tsl_view_packet(packet, &v);
    if (!v.l3 || v.l3_remaining < 1 || (v.ethertype != 0x0800 && v.ethertype != 0x86DD)) return 0;
    // the flow manager goes by the header's version
    if (v.l3_remaining < (v.v6 ? 40u : 20u)) return 0;
    const uint8_t proto = v.trans_proto;
    if ((proto == 1 || proto == 58) && v.t_remaining >= 4 && tsl_icmp_kind(proto, v.transport[0]) != TSL_ICMP_OTHER) {
        // errors and time-exceeded messages belong with the flow they quote
        uint32_t rem = v.t_remaining;
        uint8_t *quoted =
            static_cast<uint8_t *>(trace_get_payload_from_icmp(reinterpret_cast<plover_icmp_t *>(v.transport), &rem));
        tsl_quoted_t q;
        if (tsl_icmp_quoted(quoted, quoted ? rem : 0, &q)) return owner_of(q.v6, q.src, q.sport, q.dst, q.dport, parts);
    }
    const uint8_t *src = v.l3 + (v.v6 ? 8 : 12), *dst = v.l3 + (v.v6 ? 24 : 16);
    return owner_of(v.v6, src, v.sport, dst, v.dport, parts);
}

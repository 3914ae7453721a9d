// What of a packet goes to which of several processes (bastion -j and the
// map of a cluster run): the owner of its flow and the bytes a handle reads.
#include <cstring>

#include "decode_frame.h"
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
inline unsigned owner_of(bool v6, const uint8_t *src, uint16_t sport, const uint8_t *dst, uint16_t dport,
                         unsigned parts) {
    const uint64_t a = v6 ? endpoint6(src, sport) : endpoint4(src, sport);
    const uint64_t b = v6 ? endpoint6(dst, dport) : endpoint4(dst, dport);
    uint64_t h = (a + b) * 0x9e3779b97f4a7c15ULL ^ (a ^ b) * 0xc2b2ae3d27d4eb4fULL;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    return unsigned((unsigned __int128)h * parts >> 64);
}

// The flow an ICMP error or time-exceeded message quotes, read as the flow
// manager reads it; false when it reads none there.
__attribute__((noinline)) bool quoted_owner(uint8_t proto, uint8_t *icmp, uint32_t remaining, unsigned parts,
                                            unsigned *owner) {
    if (tsl_icmp_kind(proto, icmp[0]) == TSL_ICMP_OTHER) return false;
    uint8_t *quoted =
        static_cast<uint8_t *>(trace_get_payload_from_icmp(reinterpret_cast<plover_icmp_t *>(icmp), &remaining));
    tsl_quoted_t q;
    if (!tsl_icmp_quoted(quoted, quoted ? remaining : 0, &q)) return false;
    *owner = owner_of(q.v6, q.src, q.sport, q.dst, q.dport, parts);
    return true;
}

// The frame that nearly every packet is, Ethernet (perhaps behind VLAN
// tags) or raw IP with IPv4 (no later fragment) or IPv6 (no extension
// header) and a whole TCP or UDP header, read by the capture library's one
// pass over the common frame, which leaves the packet undecoded: the reader
// of bastion -j decodes none. Anything else is left to the decoders (false).
inline bool common_frame(const uint8_t *frame, uint32_t caplen, plover_linktype_t linktype, unsigned parts,
                         unsigned *owner, uint32_t *need) {
    using namespace plover_decode;
    struct to_owner {
        const uint8_t *frame;
        uint32_t caplen;
        unsigned parts;
        unsigned *owner;
        uint32_t *need;
        const uint8_t *ip = nullptr;
        bool v6 = false, known = false;
        void link() {}
        void network(uint32_t at, uint16_t ethertype, uint32_t) {
            ip = frame + at;
            v6 = ethertype == ETHERTYPE_IPV6;
        }
        void no_transport(uint8_t) {}
        void transport(uint32_t at, uint8_t proto, uint32_t, uint32_t header, int64_t) {
            if (proto != IPPROTO_NUM_TCP && proto != IPPROTO_NUM_UDP) return;
            const uint8_t *tr = frame + at;
            *owner = parts <= 1 ? 0 : owner_of(v6, ip + (v6 ? 8 : 12), be16(tr), ip + (v6 ? 24 : 16), be16(tr + 2), parts);
            const uint32_t want = at + header + 4;
            *need = want < caplen ? want : caplen;
            known = true;
        }
    } sink{frame, caplen, parts, owner, need};
    read_common_frame(frame, caplen, linktype, sink);
    return sink.known;
}

// Any other packet, as the flow manager's view has it.
unsigned decoded_owner(plover_packet_t *packet, unsigned parts) {
    if (parts <= 1) return 0;
    tsl_packet_view_t v;
    tsl_view_packet(packet, &v);
    if (!v.l3 || v.l3_remaining < 1 || (v.ethertype != 0x0800 && v.ethertype != 0x86DD)) return 0;
    // the flow manager goes by the header's version
    if (v.l3_remaining < (v.v6 ? 40u : 20u)) return 0;
    unsigned owner;
    // errors and time-exceeded messages belong with the flow they quote
    if ((v.trans_proto == 1 || v.trans_proto == 58) && v.t_remaining >= 4 &&
        quoted_owner(v.trans_proto, v.transport, v.t_remaining, parts, &owner))
        return owner;
    return owner_of(v.v6, v.l3 + (v.v6 ? 8 : 12), v.sport, v.l3 + (v.v6 ? 24 : 16), v.dport, parts);
}

// The bytes the handle reads of a packet the decoders have read.
uint32_t decoded_need(plover_packet_t *packet, const uint8_t *frame, uint32_t caplen) {
    uint8_t proto = 0;
    uint32_t trem = 0;
    const uint8_t *tr = static_cast<const uint8_t *>(trace_get_transport(packet, &proto, &trem));
    if (frame && tr && (proto == 17 || (proto == 6 && trem > 12)) && tr >= frame && tr < frame + caplen) {
        const uint32_t tcp = uint32_t(tr[12] >> 4) * 4;
        const uint32_t header = proto == 17 ? 8 : tcp < 20 ? 20 : tcp;
        const uint64_t want = uint64_t(tr - frame) + header + 4;
        if (want < caplen) return uint32_t(want);
    }
    return caplen;
}

}  // namespace

// The reader of bastion -j hands every packet on through here.
extern "C" rvl_flows_share_t rvl_flows_packet_share(plover_packet_t *packet, unsigned parts) {
    rvl_flows_share_t sh{};
    if (!packet) return sh;
    sh.frame = static_cast<const uint8_t *>(trace_get_packet_buffer(packet, &sh.linktype, &sh.caplen));
    if (!sh.frame) sh.caplen = 0;
    if (!common_frame(sh.frame, sh.caplen, sh.linktype, parts, &sh.owner, &sh.need)) {
        sh.owner = decoded_owner(packet, parts);
        sh.need = decoded_need(packet, sh.frame, sh.caplen);
    }
    return sh;
}

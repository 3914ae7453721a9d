// The common frame, read in one pass: the headers of an Ethernet (or raw IP)
// frame, perhaps behind VLAN tags, carrying IPv4 or IPv6 and a TCP, UDP or
// ICMP header, as offsets into the frame. Nothing is written to a packet, so
// this serves both the decoders (whose one pass fills a packet's decode cache
// from these facts) and a reader that only needs to know where a packet goes
// without decoding it (the owner of a flow, in the flow-naming API).
//
// Inside the suite only, not installed: the capture layer and the libraries
// built with it in this tree (the flow-naming API) may include it; programs
// ask the decoders through plover.h.
#ifndef PLOVER_DECODE_FRAME_H
#define PLOVER_DECODE_FRAME_H

#include <cstdint>

#include "plover.h"

namespace plover_decode {

// EtherTypes the walk knows.
constexpr uint16_t ETHERTYPE_IP = 0x0800;
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;
constexpr uint16_t ETHERTYPE_8021Q = 0x8100;
constexpr uint16_t ETHERTYPE_8021AD = 0x88A8;
constexpr uint16_t ETHERTYPE_QINQ_OLD = 0x9100;
constexpr uint16_t ETHERTYPE_MPLS = 0x8847;
constexpr uint16_t ETHERTYPE_MPLS_MC = 0x8848;
constexpr uint16_t ETHERTYPE_PPPOE_SESSION = 0x8864;
constexpr uint16_t ETHERTYPE_SLL_ETHERNET = 0x0060;   // a cooked header in front of a whole Ethernet frame

constexpr uint8_t IPPROTO_NUM_ICMP = 1;
constexpr uint8_t IPPROTO_NUM_TCP = 6;
constexpr uint8_t IPPROTO_NUM_UDP = 17;
constexpr uint8_t IPPROTO_NUM_ICMPV6 = 58;

constexpr uint32_t ETH_HEADER_LEN = 14;
constexpr uint32_t VLAN_TAG_LEN = 4;
constexpr uint32_t IP4_HEADER_LEN = 20;
constexpr uint32_t IP6_HEADER_LEN = 40;
constexpr uint32_t TCP_HEADER_LEN = 20;
constexpr uint32_t UDP_HEADER_LEN = 8;
constexpr uint32_t ICMP_HEADER_LEN = 8;

inline uint16_t be16(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return uint16_t(uint16_t(b[0]) << 8 | b[1]);
}

inline bool is_vlan_tag(uint16_t ethertype) {
    return ethertype == ETHERTYPE_8021Q || ethertype == ETHERTYPE_8021AD || ethertype == ETHERTYPE_QINQ_OLD;
}

constexpr uint8_t IP6_FRAGMENT = 44;
constexpr uint8_t IP6_AUTH = 51;   // its length counts 4-byte units beyond the first eight bytes

// IPv6 extension headers whose length field counts 8-byte units beyond the
// first eight bytes.
inline bool is_ip6_option_header(uint8_t nxt) {
    switch (nxt) {
        case 0:     // hop-by-hop options
        case 43:    // routing
        case 60:    // destination options
        case 135:   // mobility
        case 139:   // host identity protocol
        case 140:   // shim6
            return true;
        default:
            return false;
    }
}

inline bool is_ip6_extension(uint8_t nxt) {
    return is_ip6_option_header(nxt) || nxt == IP6_AUTH || nxt == IP6_FRAGMENT;
}

// Raw IP names its network layer by the version nibble alone: 0 for neither
// 4 nor 6.
inline uint16_t ethertype_of_ip_version(const uint8_t *p, uint32_t rem) {
    if (rem == 0) return 0;
    switch (p[0] >> 4) {
        case 4: return ETHERTYPE_IP;
        case 6: return ETHERTYPE_IPV6;
        default: return 0;
    }
}

// How far the one pass got: each layer it reached is plainly sound, and the
// first one it did not reach is the general walks' to judge.
enum frame_reach : uint8_t {
    FRAME_NOTHING,     // not a frame the pass reads, or nothing captured
    FRAME_LINK,        // the link header is the frame's first byte
    FRAME_NETWORK,     // and the network header is known
    FRAME_TRANSPORT,   // and the transport answer is known too
};

// What the one pass read of a frame.
struct frame_facts {
    frame_reach reached;
    uint16_t ethertype;            // of the network layer
    uint8_t proto;                 // the transport protocol the network header names
    // no transport header though the transport answer is known: a later
    // IPv4 fragment, or a network layer that is not decoded (proto 0)
    bool no_transport;
    uint32_t l3_offset, l3_remaining;
    uint32_t transport_offset, transport_remaining;
    // the transport header's length: TCP's data offset, 8 for UDP and ICMP,
    // 0 for a transport the pass does not know
    uint32_t transport_header;
    // the bytes after the transport header as the network header states
    // them, -1 where it states no length (segmentation offload, a jumbogram)
    int64_t payload_length;
};

// Reads the common frame of the given link type (Ethernet or raw IP; any
// other reaches nothing). It stops short of the first layer that is not
// plainly sound: truncated, a bad length, a version other than the one the
// link layer named, a header it does not read (LLC, MPLS, PPPoE, IPv6
// extension headers). Each layer it reaches is told to the sink as it is
// read, offsets from the frame's first byte:
//   link()                                       the frame has a link header
//   network(offset, ethertype, remaining)        the network header
//   no_transport(proto)                          the transport answer is that
//                                                there is no header (a later
//                                                IPv4 fragment; proto 0 for a
//                                                network layer not decoded)
//   transport(offset, proto, remaining, header, payload_length)
//                                                the transport header
// Always inlined: it is on the hot path of every reader, and each sink keeps
// only what it uses.
template <typename Sink>
__attribute__((always_inline)) inline void read_common_frame(const uint8_t *frame, uint32_t caplen,
                                                             plover_linktype_t linktype, Sink &&sink) {
    if ((linktype != TRACE_TYPE_ETH && linktype != TRACE_TYPE_NONE) || caplen == 0 || !frame) return;
    sink.link();

    uint32_t at = 0, rem = caplen;
    uint16_t ethertype;
    if (linktype == TRACE_TYPE_ETH) {
        if (rem < ETH_HEADER_LEN) return;
        ethertype = be16(frame + 12);
        at = ETH_HEADER_LEN;
        rem -= ETH_HEADER_LEN;
        if (ethertype != ETHERTYPE_IP) {
            if (ethertype < 0x0600) return;   // an 802.3 length: LLC follows
            while (is_vlan_tag(ethertype)) {
                if (rem < VLAN_TAG_LEN) return;
                ethertype = be16(frame + at + 2);
                at += VLAN_TAG_LEN;
                rem -= VLAN_TAG_LEN;
            }
        }
    } else {
        ethertype = ethertype_of_ip_version(frame, rem);
        if (ethertype == 0) return;   // no IP version at all: the walk counts it
    }

    const uint8_t *p = frame + at;
    uint32_t trem;
    uint8_t proto;
    int64_t after_ip;   // bytes after the network header as it states them; -1 when it does not
    switch (ethertype) {
        case ETHERTYPE_IP: {
            if (rem < IP4_HEADER_LEN) return;
            const uint8_t version_hl = p[0];
            if ((version_hl >> 4) != 4) return;
            const uint32_t hl = uint32_t(version_hl & 0x0f) * 4;
            const uint32_t total = be16(p + 2);
            if (hl < IP4_HEADER_LEN || hl > rem || (total != 0 && total < hl)) return;
            sink.network(at, ethertype, rem);
            proto = p[9];
            if (be16(p + 6) & 0x1fff) {   // a later fragment: no transport header
                sink.no_transport(proto);
                return;
            }
            at += hl;
            trem = rem - hl;
            if (total != 0 && total - hl < trem) trem = total - hl;
            after_ip = total != 0 ? int64_t(total - hl) : -1;
            break;
        }
        case ETHERTYPE_IPV6: {
            if (rem < IP6_HEADER_LEN || (p[0] >> 4) != 6) return;
            sink.network(at, ethertype, rem);
            proto = p[6];
            if (is_ip6_extension(proto)) return;
            const uint32_t plen = be16(p + 4);
            at += IP6_HEADER_LEN;
            trem = rem - IP6_HEADER_LEN;
            if (plen != 0 && plen < trem) trem = plen;
            after_ip = plen != 0 ? int64_t(plen) : -1;
            break;
        }
        case ETHERTYPE_MPLS:
        case ETHERTYPE_MPLS_MC:
        case ETHERTYPE_PPPOE_SESSION:
            return;
        default:
            // a network layer that is not decoded: it has no transport header
            sink.network(at, ethertype, rem);
            sink.no_transport(0);
            return;
    }

    const uint8_t *tr = frame + at;
    uint32_t header;
    switch (proto) {
        case IPPROTO_NUM_TCP:
            if (trem < TCP_HEADER_LEN) return;
            header = uint32_t(tr[12] >> 4) * 4;
            if (header < TCP_HEADER_LEN || header > trem) return;
            break;
        case IPPROTO_NUM_UDP:
        case IPPROTO_NUM_ICMP:
        case IPPROTO_NUM_ICMPV6:
            if (trem < UDP_HEADER_LEN) return;
            header = UDP_HEADER_LEN;
            break;
        default:
            header = 0;   // no payload length for a transport we do not know
            break;
    }
    int64_t payload = header == 0 ? 0 : after_ip < 0 ? -1 : after_ip > header ? after_ip - header : 0;
    sink.transport(at, proto, trem, header, payload);
}

// The facts themselves, for a caller that wants them all.
inline frame_facts common_frame_facts(const uint8_t *frame, uint32_t caplen, plover_linktype_t linktype) {
    struct to_facts {
        frame_facts &f;
        void link() { f.reached = FRAME_LINK; }
        void network(uint32_t offset, uint16_t ethertype, uint32_t remaining) {
            f.reached = FRAME_NETWORK;
            f.ethertype = ethertype;
            f.l3_offset = offset;
            f.l3_remaining = remaining;
        }
        void no_transport(uint8_t proto) {
            f.reached = FRAME_TRANSPORT;
            f.proto = proto;
            f.no_transport = true;
        }
        void transport(uint32_t offset, uint8_t proto, uint32_t remaining, uint32_t header, int64_t payload) {
            f.reached = FRAME_TRANSPORT;
            f.proto = proto;
            f.transport_offset = offset;
            f.transport_remaining = remaining;
            f.transport_header = header;
            f.payload_length = payload;
        }
    };
    frame_facts f{};
    read_common_frame(frame, caplen, linktype, to_facts{f});
    return f;
}

}  // namespace plover_decode

#endif

// The decoders' shared inside: byte readers that never assume alignment, the
// steps from one header to the next, and the always-on checks of the public
// entry points. Each step takes the bytes left as a plain count (a public
// entry point given no counter passes UINT32_MAX, which turns every bound test
// off) and says through `why` which anomaly stopped it, or PLOVER_NO_ANOMALY
// when the next header is simply not there (a later fragment, a frame that
// carries no network layer).
#ifndef PLOVER_DECODE_INT_H
#define PLOVER_DECODE_INT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "plover_int.h"

#define PLOVER_NO_ANOMALY PLOVER_ANOMALY_COUNT

// Misuse of an entry point (a null argument that must not be null) stops the
// process in every build, release builds included.
#define PLOVER_ASSERT(cond)                                                                       \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "%s:%d: %s: assertion \"%s\" failed\n", __FILE__, __LINE__,     \
                         __func__, #cond);                                                        \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace plover_decode {

constexpr uint32_t UNBOUNDED = UINT32_MAX;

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

constexpr uint32_t SLL_HEADER_LEN = 16;
constexpr uint32_t SLL2_HEADER_LEN = 20;

inline uint16_t be16(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return uint16_t(uint16_t(b[0]) << 8 | b[1]);
}
inline uint32_t be32(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline uint16_t le16(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return uint16_t(uint16_t(b[1]) << 8 | b[0]);
}

inline uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }
inline uint8_t *bytes(const void *p) { return static_cast<uint8_t *>(const_cast<void *>(p)); }

// The answers a packet's decode cache holds are computed for a const packet:
// caching does not change what the packet is.
inline plover_packet_cache_t &cache_of(const plover_packet_t *packet) {
    return const_cast<plover_packet_t *>(packet)->cache;
}

// Steps over one link header of the given type: the bytes after it, their
// EtherType (0 when the link header names none) and the count decreased.
// Meta-data headers (radiotap, Prism, pflog, cooked capture) are stepped over
// on the way.
void *link_step(void *link, plover_linktype_t linktype, uint16_t *ethertype, uint32_t &rem,
                plover_anomaly_t &why);

// Past an IPv4 header: *proto is set as soon as the fixed header is readable.
// A later fragment gives null with no anomaly; the count never exceeds what
// the total-length field says is left.
void *ip4_step(const plover_ip_t *ip, uint8_t *proto, uint32_t &rem, plover_anomaly_t &why);
// Past an IPv6 header and its extension headers; *proto is the header the
// chain stops at.
void *ip6_step(const plover_ip6_t *ip6, uint8_t *proto, uint32_t &rem, plover_anomaly_t &why);

// Length of a TCP header as its data offset states it, or 0 when the offset
// is below the fixed header (an invalid header).
inline uint32_t tcp_header_length(const plover_tcp_t *tcp) {
    uint32_t hl = uint32_t(bytes(tcp)[12] >> 4) * 4;
    return hl < 20 ? 0 : hl;
}

}  // namespace plover_decode

extern "C" {

// Past a Linux cooked capture (v1) header: next gets its protocol field and
// arphrd_type its hardware type, both in host order, when given.
void *trace_get_payload_from_linux_sll(const void *link, uint16_t *arphrd_type, uint16_t *next,
                                       uint32_t *remaining);

}  // extern "C"

#endif

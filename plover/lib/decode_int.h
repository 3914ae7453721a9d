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

#include "decode_frame.h"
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

// The decoders' own functions, called across their files: kept out of the
// library's exported names, so calls between them are direct.
#define PLOVER_HIDDEN __attribute__((visibility("hidden")))

namespace plover_decode {

constexpr uint32_t UNBOUNDED = UINT32_MAX;

constexpr uint32_t SLL_HEADER_LEN = 16;
constexpr uint32_t SLL2_HEADER_LEN = 20;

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

// ---- the decode cache ----
// Each layer's answer is computed once per read. The first question about a
// packet decodes the common frame in one pass (decode_common_frame); a layer
// that pass left open is found by the general walk of its own file, which
// counts the anomaly it meets, so a count still belongs to the layer a caller
// asked about.

// Fills what it can of the cache; called once per read, before any walk.
PLOVER_HIDDEN void decode_common_frame(const plover_packet_t *packet);
// The general walks: each fills its layer, walking the layers below it first
// when their answers are missing.
PLOVER_HIDDEN void walk_layer2(const plover_packet_t *packet);
PLOVER_HIDDEN void walk_layer3(const plover_packet_t *packet);
PLOVER_HIDDEN void walk_transport(const plover_packet_t *packet);

// Fill one layer's answer (and those below it). The one-pass decoding has not
// run exactly when layer 2 has no answer yet.
inline void decode_layer2(const plover_packet_t *packet) {
    if (!packet->cache.l2_done) decode_common_frame(packet);
    if (!packet->cache.l2_done) walk_layer2(packet);
}
inline void decode_layer3(const plover_packet_t *packet) {
    if (!packet->cache.l2_done) decode_common_frame(packet);
    if (!packet->cache.l3_done) walk_layer3(packet);
}
inline void decode_transport(const plover_packet_t *packet) {
    if (!packet->cache.l2_done) decode_common_frame(packet);
    if (!packet->cache.transport_done) walk_transport(packet);
}

inline const plover_packet_cache_t &cached_transport(const plover_packet_t *packet) {
    if (__builtin_expect(!packet->cache.transport_done, 0)) decode_transport(packet);
    return packet->cache;
}

// The exported accessors answer from the cache. When the layer asked about is
// not decoded yet they tail-call this instead, which decodes it and answers
// the same way, so the common path needs no stack frame of its own.
template <void (*Decode)(const plover_packet_t *), typename Answer>
__attribute__((noinline)) auto decode_and_answer(const plover_packet_t *packet, Answer answer) {
    Decode(packet);
    return answer(packet->cache);
}

inline void set_layer2(plover_packet_cache_t &c, void *header, plover_linktype_t linktype, uint32_t rem) {
    c.l2 = header;
    c.l2_linktype = linktype;
    c.l2_remaining = rem;
    c.l2_done = true;
}
inline void set_layer3(plover_packet_cache_t &c, void *header, uint16_t ethertype, uint32_t rem) {
    c.l3 = header;
    c.l3_ethertype = ethertype;
    c.l3_remaining = rem;
    c.l3_done = true;
}
// The ports are read here, once: a TCP or UDP header whose first four bytes
// were captured has them.
inline void set_transport(plover_packet_cache_t &c, void *header, uint8_t proto, uint32_t rem) {
    bool ports = header && (proto == IPPROTO_NUM_TCP || proto == IPPROTO_NUM_UDP) && rem >= 4;
    c.transport = header;
    c.transport_proto = proto;
    c.transport_remaining = rem;
    c.source_port = ports ? be16(header) : 0;
    c.destination_port = ports ? be16(bytes(header) + 2) : 0;
    c.transport_done = true;
}

// Steps over one link header of the given type: the bytes after it, their
// EtherType (0 when the link header names none) and the count decreased.
// Meta-data headers (radiotap, Prism, pflog, cooked capture) are stepped over
// on the way.
PLOVER_HIDDEN void *link_step(void *link, plover_linktype_t linktype, uint16_t *ethertype, uint32_t &rem,
                              plover_anomaly_t &why);

// Past an IPv4 header: *proto is set as soon as the fixed header is readable.
// A later fragment gives null with no anomaly; the count never exceeds what
// the total-length field says is left.
PLOVER_HIDDEN void *ip4_step(const plover_ip_t *ip, uint8_t *proto, uint32_t &rem, plover_anomaly_t &why);
// Past an IPv6 header and its extension headers; *proto is the header the
// chain stops at.
PLOVER_HIDDEN void *ip6_step(const plover_ip6_t *ip6, uint8_t *proto, uint32_t &rem, plover_anomaly_t &why);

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

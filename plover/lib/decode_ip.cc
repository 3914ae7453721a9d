// The network layer: IPv4 with its options and fragments (only a first
// fragment carries a transport header) and IPv6 with its chain of extension
// headers. Lengths stated by the headers only ever shorten what the capture
// holds; they never stretch it.
#include "decode_int.h"

using namespace plover_decode;

namespace {

constexpr uint32_t IP6_EXT_MIN_LEN = 8;

void *stop(uint32_t &rem, plover_anomaly_t &why, plover_anomaly_t what) {
    rem = 0;
    why = what;
    return nullptr;
}

// The version nibble agrees with what the layer below said the header is.
bool version_is(const void *ip, unsigned version, uint32_t rem) {
    return rem > 0 && (bytes(ip)[0] >> 4) == version;
}

}  // namespace

namespace plover_decode {

void *ip4_step(const plover_ip_t *ip, uint8_t *proto, uint32_t &rem, plover_anomaly_t &why) {
    const uint8_t *b = bytes(ip);
    if (rem < IP4_HEADER_LEN) return stop(rem, why, PLOVER_ANOMALY_TRUNCATED_IP);
    if (proto) *proto = b[9];
    uint32_t hl = uint32_t(b[0] & 0x0f) * 4;
    uint32_t total = be16(b + 2);
    // A zero total length is what segmentation offload leaves in captured
    // outgoing packets: the capture is then the only bound.
    if (hl < IP4_HEADER_LEN || (total != 0 && total < hl))
        return stop(rem, why, PLOVER_ANOMALY_BAD_IP_HEADER_LENGTH);
    if (hl > rem) return stop(rem, why, PLOVER_ANOMALY_TRUNCATED_IP);
    if (be16(b + 6) & 0x1fff) return stop(rem, why, PLOVER_NO_ANOMALY);   // a later fragment
    rem -= hl;
    // Ethernet pads short packets: what lies beyond the total length is not
    // part of the packet
    if (total != 0 && total - hl < rem) rem = total - hl;
    return bytes(ip) + hl;
}

void *ip6_step(const plover_ip6_t *ip6, uint8_t *proto, uint32_t &rem, plover_anomaly_t &why) {
    if (rem < IP6_HEADER_LEN) return stop(rem, why, PLOVER_ANOMALY_TRUNCATED_IP);
    uint8_t *p = bytes(ip6);
    uint8_t nxt = p[6];
    uint32_t plen = be16(p + 4);
    p += IP6_HEADER_LEN;
    rem -= IP6_HEADER_LEN;
    // a zero payload length is a jumbogram's (or offload's): no bound
    if (plen != 0 && plen < rem) rem = plen;
    // every extension header is at least eight bytes long, so the chain ends
    for (;;) {
        if (proto) *proto = nxt;
        if (is_ip6_option_header(nxt) || nxt == IP6_AUTH) {
            if (rem < IP6_EXT_MIN_LEN) return stop(rem, why, PLOVER_ANOMALY_TRUNCATED_IP6_EXT);
            uint32_t len = nxt == IP6_AUTH ? (uint32_t(p[1]) + 2) * 4 : (uint32_t(p[1]) + 1) * 8;
            if (len > rem) return stop(rem, why, PLOVER_ANOMALY_TRUNCATED_IP6_EXT);
            nxt = p[0];
            p += len;
            rem -= len;
        } else if (nxt == IP6_FRAGMENT) {
            if (rem < IP6_EXT_MIN_LEN) return stop(rem, why, PLOVER_ANOMALY_TRUNCATED_IP6_EXT);
            uint16_t offset = be16(p + 2) & 0xfff8;
            nxt = p[0];
            if (offset != 0) {
                if (proto) *proto = nxt;
                return stop(rem, why, PLOVER_NO_ANOMALY);   // a later fragment
            }
            p += IP6_EXT_MIN_LEN;
            rem -= IP6_EXT_MIN_LEN;
        } else {
            return p;
        }
    }
}

}  // namespace plover_decode

extern "C" {

plover_ip_t *trace_get_ip(plover_packet_t *packet) {
    auto answer = [](const plover_packet_cache_t &c) -> plover_ip_t * {
        void *l3 = c.l3;
        uint32_t rem = c.l3_remaining;
        if (!l3 || c.l3_ethertype != ETHERTYPE_IP || rem < IP4_HEADER_LEN || !version_is(l3, 4, rem)) return nullptr;
        return static_cast<plover_ip_t *>(l3);
    };
    if (__builtin_expect(!packet->cache.l3_done, 0)) return decode_and_answer<decode_layer3>(packet, answer);
    return answer(packet->cache);
}

plover_ip6_t *trace_get_ip6(plover_packet_t *packet) {
    auto answer = [](const plover_packet_cache_t &c) -> plover_ip6_t * {
        void *l3 = c.l3;
        uint32_t rem = c.l3_remaining;
        if (!l3 || c.l3_ethertype != ETHERTYPE_IPV6 || rem < IP6_HEADER_LEN || !version_is(l3, 6, rem)) return nullptr;
        return static_cast<plover_ip6_t *>(l3);
    };
    if (__builtin_expect(!packet->cache.l3_done, 0)) return decode_and_answer<decode_layer3>(packet, answer);
    return answer(packet->cache);
}

void *trace_get_payload_from_ip(plover_ip_t *ip, uint8_t *proto, uint32_t *remaining) {
    if (!ip) return nullptr;
    uint32_t rem = remaining ? *remaining : UNBOUNDED;
    plover_anomaly_t why = PLOVER_NO_ANOMALY;
    void *next = ip4_step(ip, proto, rem, why);
    if (remaining) *remaining = next ? rem : 0;
    return next;
}

void *trace_get_payload_from_ip6(plover_ip6_t *ip, uint8_t *proto, uint32_t *remaining) {
    if (!ip) return nullptr;
    uint32_t rem = remaining ? *remaining : UNBOUNDED;
    plover_anomaly_t why = PLOVER_NO_ANOMALY;
    void *next = ip6_step(ip, proto, rem, why);
    if (remaining) *remaining = next ? rem : 0;
    return next;
}

}  // extern "C"

// Capture meta-data headers: what some link types put in front of the frame
// they describe (Linux cooked capture, packet-filter log, 802.11 Prism and
// radiotap). Each step checks the header was captured before reading it and
// hands back the frame behind it with the link type of that frame.
#include "decode_int.h"

using namespace plover_decode;

namespace {

// Packet-filter log header as pflog writes it: 49 bytes, no gaps.
constexpr uint32_t PFLOG_HEADER_LEN = 49;
constexpr uint32_t PRISM_HEADER_LEN = 144;
// The fixed part of a radiotap header: version, pad, it_len, it_present.
constexpr uint32_t RADIOTAP_FIXED_LEN = 8;

void *fail(uint32_t *remaining) {
    *remaining = 0;
    return nullptr;
}

}  // namespace

extern "C" {

void *trace_get_payload_from_linux_sll(const void *link, uint16_t *arphrd_type, uint16_t *next,
                                       uint32_t *remaining) {
    if (remaining) {
        if (*remaining < SLL_HEADER_LEN) {
            *remaining = 0;
            return nullptr;
        }
        *remaining -= SLL_HEADER_LEN;
    }
    const uint8_t *b = bytes(link);
    if (next) *next = be16(b + 14);
    if (arphrd_type) *arphrd_type = be16(b + 2);
    return bytes(link) + SLL_HEADER_LEN;
}

void *trace_get_packet_meta(const plover_packet_t *packet, plover_linktype_t *linktype,
                            uint32_t *remaining) {
    PLOVER_ASSERT(packet != nullptr);
    PLOVER_ASSERT(linktype != nullptr);
    uint32_t own;
    void *buffer = trace_get_packet_buffer(packet, linktype, remaining ? remaining : &own);
    switch (*linktype) {
        case TRACE_TYPE_LINUX_SLL:
        case TRACE_TYPE_80211_PRISM:
        case TRACE_TYPE_80211_RADIO:
            return buffer;
        default:
            // pflog frames are decoded by trace_get_payload_from_meta but are
            // not reported as meta-data here
            return nullptr;
    }
}

void *trace_get_payload_from_meta(const void *meta, plover_linktype_t *linktype, uint32_t *remaining) {
    PLOVER_ASSERT(meta != nullptr);
    PLOVER_ASSERT(linktype != nullptr);
    PLOVER_ASSERT(remaining != nullptr);
    switch (*linktype) {
        case TRACE_TYPE_LINUX_SLL: {
            uint16_t hatype = 0, protocol = 0;
            void *next = trace_get_payload_from_linux_sll(meta, &hatype, &protocol, remaining);
            if (!next) return nullptr;
            plover_linktype_t mapped = arphrd_type_to_plover(hatype);
            // a cooked Ethernet frame has lost its Ethernet header unless the
            // protocol says a whole Ethernet frame follows
            if (mapped == TRACE_TYPE_ETH && protocol != ETHERTYPE_SLL_ETHERNET)
                *linktype = TRACE_TYPE_NONE;
            else
                *linktype = mapped;
            return next;
        }
        case TRACE_TYPE_PFLOG:
            if (*remaining < PFLOG_HEADER_LEN) return fail(remaining);
            *remaining -= PFLOG_HEADER_LEN;
            *linktype = TRACE_TYPE_NONE;
            return bytes(meta) + PFLOG_HEADER_LEN;
        case TRACE_TYPE_80211_PRISM:
            if (*remaining < PRISM_HEADER_LEN) return fail(remaining);
            *remaining -= PRISM_HEADER_LEN;
            *linktype = TRACE_TYPE_80211;
            return bytes(meta) + PRISM_HEADER_LEN;
        case TRACE_TYPE_80211_RADIO: {
            // it_len is read only once the fixed header is known to be
            // there, and a length shorter than that fixed header is a lie
            if (*remaining < RADIOTAP_FIXED_LEN) return fail(remaining);
            uint32_t it_len = le16(bytes(meta) + 2);
            if (it_len < RADIOTAP_FIXED_LEN || *remaining < it_len) return fail(remaining);
            *remaining -= it_len;
            *linktype = TRACE_TYPE_80211;
            return bytes(meta) + it_len;
        }
        default:
            return nullptr;
    }
}

}  // extern "C"

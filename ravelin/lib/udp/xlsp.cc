// Xbox Live's secure protocol over UDP: mostly datagrams that open with four
// zero bytes, told apart by their sizes and those of the answer; on port
// 3074 also a few session messages known by their first bytes and size.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern zeros = Pattern::of(0x00, 0x00, 0x00, 0x00);
// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

// The sizes a zero-headed direction is known by, some only beside an answer
// of a matching size.
static bool match_xlsp_zero(uint32_t len, uint32_t other_len) {
    switch (len) {
    case 43: case 50: case 75: case 82: case 83: case 122: case 139: case 156:
        return true;
    case 0: case 91: case 120:
        return other_len != 0;
    case 90: case 172:
        return other_len == 138;
    case 138:
        return other_len == 90 || other_len == 172;
    default:
        return false;
    }
}

static bool match_xlsp_payload(uint32_t payload, uint32_t len, uint32_t other_len, const rvl_data_t *d) {
    if (word_is(payload, zeros) && match_xlsp_zero(len, other_len)) return true;
    const uint8_t first = byte_of(payload, 0);
    switch (len) {
    case 24:
        return port_is(d, 3074) && (first == 0x0d || first == 0x80);
    case 16:
        return word_bytes(payload, 0x01, 0x02, 0x00, 0x00);
    case 32:
        return port_is(d, 3074) && (word_bytes(payload, 0x06, 0x02, ANY, ANY) || first == 0xcd);
    case 17:
        return port_is(d, 3074) && first == 0x28;
    case 287: case 1011: case 1336:
        return port_is(d, 3074) && other_len == 0 && word_is(payload, zeros);
    case 26:
        return word_bytes(payload, 0x29, ANY, 0x00, 0x00);
    case 29:
        return first >= 0x0a && first <= 0x0e && word_bytes(payload, ANY, 0x02, 0x00, ANY);
    default:
        return false;
    }
}

static bool match_xlsp_large_pair(uint32_t big, uint32_t other) {
    if (big != 1336) return false;
    switch (other) {
    case 286: case 287: case 1003: case 1010: case 1011: case 1026: case 1027:
        return true;
    default:
        return false;
    }
}

bool match_xlsp(rvl_data_t *d, rvl_module_t *) {
    if (port_is(d, 53)) return false;
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    if (match_str_both(d, zeros, zeros)) {
        if (match_xlsp_large_pair(len0, len1) || match_xlsp_large_pair(len1, len0)) return true;
        if (len0 == 4 && len1 == 4) return true;
    }
    if (match_str_either(d, oob)) {
        if (!port_is(d, 3074)) return false;
        if (len0 == 14 && len1 == 0 && starts_with(d, 0, oob)) return true;
        if (len1 == 14 && len0 == 0 && starts_with(d, 1, oob)) return true;
    }
    return match_xlsp_payload(d->payload[0], len0, len1, d) && match_xlsp_payload(d->payload[1], len1, len0, d);
}

static rvl_module_t rvl_xlsp = {RVL_PROTO_UDP_XLSP, RVL_CATEGORY_GAMING, "XboxLive_UDP", 6, match_xlsp};

void register_xlsp(RVLModuleMap *mod_map) { register_protocol(&rvl_xlsp, mod_map); }

// Xunlei (Thunder) over UDP: single-byte message types (29 and 32 to 3b)
// followed by zero bytes, in the pairs and sizes its peers exchange; a lone
// message of one of those types only on Xunlei's port 3076.
#include "rvl_module.h"

using namespace ravelin;

// A head of one type byte and three zero bytes.
static bool xunlei_type(uint32_t payload, uint8_t type) { return word_bytes(payload, type, 0x00, 0x00, 0x00); }

static bool match_shuijing_3b_33(uint32_t payload, uint32_t len) { return xunlei_type(payload, 0x3b) && len == 33; }
static bool match_shuijing_3b_other(uint32_t payload, uint32_t len) {
    return xunlei_type(payload, 0x3b) && (len == 29 || len == 31 || len == 42);
}
static bool match_shuijing_32(uint32_t payload, uint32_t len) {
    return xunlei_type(payload, 0x32) && (len == 31 || len == 42);
}
static bool xunlei_32(uint32_t payload, uint32_t len) {
    return len == 0 || (xunlei_type(payload, 0x32) && (len == 29 || len == 31));
}

static bool match_shuijing_partner(uint32_t payload, uint32_t len) {
    return match_shuijing_3b_other(payload, len) || match_shuijing_32(payload, len);
}

static bool match_type_pair(const rvl_data_t *d, uint8_t a, uint8_t b) {
    return match_str_both(d, Pattern::of(a, 0, 0, 0), Pattern::of(b, 0, 0, 0));
}

bool match_xunlei_udp(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];

    if (match_shuijing_3b_33(p0, l0) && match_shuijing_partner(p1, l1)) return true;
    if (match_shuijing_3b_33(p1, l1) && match_shuijing_partner(p0, l0)) return true;

    static constexpr uint8_t pairs[][2] = {{0x32, 0x32}, {0x36, 0x36}, {0x35, 0x35}, {0x35, 0x28},
                                           {0x35, 0x29}, {0x34, 0x34}, {0x34, 0x29}, {0x33, 0x33}};
    for (const auto &pair : pairs)
        if (match_type_pair(d, pair[0], pair[1])) return true;

    if (xunlei_32(p0, l0) && xunlei_32(p1, l1)) return true;

    if (!port_is(d, 3076)) return false;
    for (uint8_t type : {0x36, 0x35, 0x34, 0x33, 0x29})
        if (match_str_either(d, Pattern::of(type, 0, 0, 0)) && either_silent(d)) return true;
    return false;
}

static rvl_module_t rvl_xunlei_udp = {RVL_PROTO_UDP_XUNLEI, RVL_CATEGORY_P2P, "Xunlei_UDP", 3, match_xunlei_udp};

void register_xunlei_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_xunlei_udp, mod_map); }

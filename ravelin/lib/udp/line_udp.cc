// LINE's UDP calls: a 108-byte b6 12 offer answered by a b6 13 reply of 35
// or 46 bytes, or its 16-byte b6 09 keepalive, answered or not.
#include "rvl_module.h"

using namespace ravelin;

static bool match_line_108(uint32_t payload, uint32_t len) {
    return len == 108 && word_bytes(payload, 0xb6, 0x12, 0x00, 0x68);
}

static bool match_line_35(uint32_t payload, uint32_t len) {
    return word_bytes(payload, 0xb6, 0x13, 0x00, 0x06) && (len == 35 || len == 46);
}

static bool match_line_16(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 16 && word_bytes(payload, 0xb6, 0x09, 0x00, 0x0c));
}

bool match_line_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_line_108(d->payload[0], d->payload_len[0]) && match_line_35(d->payload[1], d->payload_len[1]))
        return true;
    if (match_line_108(d->payload[1], d->payload_len[1]) && match_line_35(d->payload[0], d->payload_len[0]))
        return true;
    return match_line_16(d->payload[0], d->payload_len[0]) && match_line_16(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_line_udp = {RVL_PROTO_UDP_LINE, RVL_CATEGORY_CHAT, "Line_UDP", 16, match_line_udp};

void register_line_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_line_udp, mod_map); }

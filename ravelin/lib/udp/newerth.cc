// S2 Games' Newerth titles (Heroes of Newerth, Savage 2): a 4-byte 00 00 01 c9
// probe answered by 27 bytes opening 00 00 03 01, or messages opening
// 00 00 01 66 (any size) or 6-byte 00 00 01 ca ones each way.
#include "rvl_module.h"

using namespace ravelin;

static bool match_newerth_1c9(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0x00, 0x00, 0x01, 0xc9);
}

static bool match_newerth_301(uint32_t payload, uint32_t len) {
    return len == 27 && word_bytes(payload, 0x00, 0x00, 0x03, 0x01);
}

static bool match_newerth_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (word_bytes(payload, 0x00, 0x00, 0x01, 0x66)) return true;
    return len == 6 && word_bytes(payload, 0x00, 0x00, 0x01, 0xca);
}

bool match_newerth(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    if (match_newerth_1c9(p0, len0) && match_newerth_301(p1, len1)) return true;
    if (match_newerth_1c9(p1, len1) && match_newerth_301(p0, len0)) return true;
    return match_newerth_payload(p0, len0) && match_newerth_payload(p1, len1);
}

static rvl_module_t rvl_newerth = {RVL_PROTO_UDP_NEWERTH, RVL_CATEGORY_GAMING, "NewerthGames", 3, match_newerth};

void register_newerth(RVLModuleMap *mod_map) { register_protocol(&rvl_newerth, mod_map); }

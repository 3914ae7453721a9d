// San Andreas Multiplayer: a 71-byte "SAMP" query answered by a short
// "SAMP" reply (or not at all), or a 4-byte 40 b1 d1 ef probe answered by
// the two bytes 16 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_samp_request(uint32_t payload, uint32_t len) { return len == 71 && word_is(payload, "SAMP"); }

static bool match_samp_reply(uint32_t payload, uint32_t len) {
    return len == 0 || ((len == 11 || len == 15) && word_is(payload, "SAMP"));
}

static bool match_ffs_req(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0x40, 0xb1, 0xd1, 0xef);
}

static bool match_ffs_resp(uint32_t payload, uint32_t len) {
    return len == 2 && word_bytes(payload, 0x16, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 71) || length_is(d, 4));
bool match_sanandreas_mp(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    if (match_samp_request(p0, len0) && match_samp_reply(p1, len1)) return true;
    if (match_samp_request(p1, len1) && match_samp_reply(p0, len0)) return true;
    if (match_ffs_req(p0, len0) && match_ffs_resp(p1, len1)) return true;
    return match_ffs_req(p1, len1) && match_ffs_resp(p0, len0);
}

static rvl_module_t rvl_sanandreas_mp = {RVL_PROTO_UDP_SANANDREAS, RVL_CATEGORY_GAMING, "GTA_SanAndreas_Multiplayer",
                                         8, match_sanandreas_mp};

void register_sanandreas_mp(RVLModuleMap *mod_map) { register_protocol(&rvl_sanandreas_mp, mod_map); }

// Paltalk: three opening exchanges of fixed sizes: a 6-byte fb packet
// answered by a 24-byte ff 8b header; an 8-byte 17 f6 00 01 answered by the
// 4 bytes 00 00 24 c2; a 4-byte word beginning 00 00 answered by a single
// zero byte or not at all.
#include "rvl_module.h"

using namespace ravelin;

static bool match_pal_fb(uint32_t payload, uint32_t len) {
    return len == 6 && word_bytes(payload, 0xfb, ANY, 0x00, ANY);
}

static bool match_pal_ff8b(uint32_t payload, uint32_t len) {
    return len == 24 && word_bytes(payload, 0xff, 0x8b, 0x00, 0x0e);
}

static bool match_pal_17f6(uint32_t payload, uint32_t len) {
    return len == 8 && word_bytes(payload, 0x17, 0xf6, 0x00, 0x01);
}

static bool match_pal_24c2(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0x00, 0x00, 0x24, 0xc2);
}

static bool match_pal_4byte(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0x00, 0x00, ANY, ANY) && !word_is(payload, "");
}

// Nothing sent, or the single byte 00.
static bool match_pal_1byte(uint32_t payload, uint32_t len) { return len <= 1 && word_is(payload, ""); }

RVL_SKIP_UNLESS(length_is(d, 6) || length_is(d, 8) || length_is(d, 4));
bool match_paltalk(rvl_data_t *d, rvl_module_t *) {
    if (one_each(d, match_pal_fb, match_pal_ff8b)) return true;
    if (one_each(d, match_pal_17f6, match_pal_24c2)) return true;
    return one_each(d, match_pal_4byte, match_pal_1byte);
}

static rvl_module_t rvl_paltalk = {RVL_PROTO_PALTALK, RVL_CATEGORY_CHAT, "Paltalk", 11, match_paltalk};

void register_paltalk(RVLModuleMap *mod_map) { register_protocol(&rvl_paltalk, mod_map); }

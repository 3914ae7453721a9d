// Trion Worlds' games (Rift and others): a 29-byte message 18 00 00 00
// answered by a 23-byte 12 00 00 00, or two 263-byte messages of types
// 1c 80 and 20 80.
#include "rvl_module.h"

using namespace ravelin;

static bool match_trion_29(uint32_t payload, uint32_t len) {
    return len == 29 && word_bytes(payload, 0x18, 0x00, 0x00, 0x00);
}

static bool match_trion_23(uint32_t payload, uint32_t len) {
    return len == 23 && word_bytes(payload, 0x12, 0x00, 0x00, 0x00);
}

static bool match_trion_1c(uint32_t payload, uint32_t len) {
    return len == 263 && word_bytes(payload, 0x1c, 0x80, 0x20, 0x00);
}

static bool match_trion_2080(uint32_t payload, uint32_t len) {
    return len == 263 && word_bytes(payload, 0x20, 0x80, 0x20, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 29) || length_is(d, 263));
bool match_trion(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_trion_29, match_trion_23) || one_each(d, match_trion_1c, match_trion_2080);
}

static rvl_module_t rvl_trion = {RVL_PROTO_TRION, RVL_CATEGORY_GAMING, "TrionGames", 8, match_trion};

void register_trion(RVLModuleMap *mod_map) { register_protocol(&rvl_trion, mod_map); }

// Hearthstone: a 16-byte request whose first byte is its size, answered by a
// message of type 0f or a8 of any size.
#include "rvl_module.h"

using namespace ravelin;

static bool match_hearthstone_req(uint32_t payload, uint32_t len) {
    return len == 16 && word_bytes(payload, 0x10, 0x00, 0x00, 0x00);
}

static bool match_hearthstone_reply(uint32_t payload, uint32_t) {
    return word_bytes(payload, 0x0f, 0x00, 0x00, 0x00) || word_bytes(payload, 0xa8, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 16));
bool match_hearthstone(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_hearthstone_req, match_hearthstone_reply);
}

static rvl_module_t rvl_hearthstone = {RVL_PROTO_HEARTHSTONE, RVL_CATEGORY_GAMING, "Hearthstone", 5,
                                       match_hearthstone};

void register_hearthstone(RVLModuleMap *mod_map) { register_protocol(&rvl_hearthstone, mod_map); }

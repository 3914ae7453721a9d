// Xiami music streaming: a single 187-byte message whose first byte is its
// own length (bb 00 00 00), against a side that has not answered.
#include "rvl_module.h"

using namespace ravelin;

static bool match_xiami_hello(uint32_t payload, uint32_t len) {
    return len == 187 && word_bytes(payload, 0xbb, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 187));
bool match_xiami(rvl_data_t *d, rvl_module_t *) {
    if (match_xiami_hello(d->payload[0], d->payload_len[0]) && silent(d, 1)) return true;
    return match_xiami_hello(d->payload[1], d->payload_len[1]) && silent(d, 0);
}

static rvl_module_t rvl_xiami = {RVL_PROTO_XIAMI, RVL_CATEGORY_STREAMING, "Xiami", 34, match_xiami};

void register_xiami(RVLModuleMap *mod_map) { register_protocol(&rvl_xiami, mod_map); }

// Revolver's NBLBT peer protocol: a 20-byte "ok" message (two letters, two
// zero bytes) answered by a 1024-byte block that opens with zero bytes, or
// not answered yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_nblbt_ok(uint32_t payload, uint32_t len) {
    return len == 20 && word_bytes(payload, 'o', 'k', 0x00, 0x00);
}

static bool match_nblbt_reply(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 1024 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00));
}

RVL_SKIP_UNLESS(length_is(d, 20));
bool match_revolver_nblbt(rvl_data_t *d, rvl_module_t *) {
    if (match_nblbt_ok(d->payload[0], d->payload_len[0]) && match_nblbt_reply(d->payload[1], d->payload_len[1]))
        return true;
    return match_nblbt_ok(d->payload[1], d->payload_len[1]) && match_nblbt_reply(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_revolver_nblbt = {RVL_PROTO_REVOLVER_NBLBT, RVL_CATEGORY_P2P, "RevolverNBLBT", 6,
                                          match_revolver_nblbt};

void register_revolver_nblbt(RVLModuleMap *mod_map) { register_protocol(&rvl_revolver_nblbt, mod_map); }

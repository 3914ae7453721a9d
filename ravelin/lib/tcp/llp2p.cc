// LLP2P, a P2P television client: an HTTP-style "GET " answered by its
// 454-byte update message 13 00 01 00, in either direction.
#include "rvl_module.h"

using namespace ravelin;

static bool match_llp2p_get(uint32_t payload) { return word_is(payload, "GET "); }

static bool match_llp2p_update(uint32_t payload, uint32_t len) {
    return len == 454 && word_bytes(payload, 0x13, 0x00, 0x01, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 454));
bool match_llp2p(rvl_data_t *d, rvl_module_t *) {
    if (match_llp2p_get(d->payload[0]) && match_llp2p_update(d->payload[1], d->payload_len[1])) return true;
    return match_llp2p_get(d->payload[1]) && match_llp2p_update(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_llp2p = {RVL_PROTO_LLP2P, RVL_CATEGORY_P2PTV, "LLP2P", 12, match_llp2p};

void register_llp2p(RVLModuleMap *mod_map) { register_protocol(&rvl_llp2p, mod_map); }

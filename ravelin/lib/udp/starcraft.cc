// StarCraft's game traffic on Battle.net's port 6112: zero-headed datagrams
// of 16, 17, 18 or 34 bytes in both directions.
#include "rvl_module.h"

using namespace ravelin;

static bool match_sc_message(uint32_t payload, uint32_t len) {
    // The zero head is not enough on its own: length 0 is not among the sizes below, so a silent
    // direction fails.
    if (!word_bytes(payload, 0x00, 0x00, 0x00, 0x00)) return false;
    return len == 16 || len == 17 || len == 18 || len == 34;
}

RVL_SKIP_UNLESS(port_is(d, 6112));
bool match_starcraft(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 6112)) return false;
    // Each direction is judged by itself, so the sizes need not agree: 16 bytes one way and 34 the
    // other match.
    return match_sc_message(d->payload[0], d->payload_len[0]) && match_sc_message(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_starcraft = {RVL_PROTO_UDP_STARCRAFT, RVL_CATEGORY_GAMING, "Starcraft", 4, match_starcraft};

void register_starcraft(RVLModuleMap *mod_map) { register_protocol(&rvl_starcraft, mod_map); }

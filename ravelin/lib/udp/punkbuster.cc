// PunkBuster's anti-cheat exchange with a game server: a "key " message
// answered by a connectionless ff ff ff ff one.
#include "rvl_module.h"

using namespace ravelin;

static bool match_pb_req(uint32_t payload) { return word_is(payload, "key "); }

static bool match_pb_resp(uint32_t payload) { return word_bytes(payload, 0xff, 0xff, 0xff, 0xff); }

RVL_SKIP_UNLESS(leads_with(d, 'k'));
bool match_punkbuster(rvl_data_t *d, rvl_module_t *) {
    if (match_pb_req(d->payload[0]) && match_pb_resp(d->payload[1])) return true;
    return match_pb_req(d->payload[1]) && match_pb_resp(d->payload[0]);
}

static rvl_module_t rvl_punkbuster = {RVL_PROTO_UDP_PUNKBUSTER, RVL_CATEGORY_GAMING, "Punkbuster", 9, match_punkbuster};

void register_punkbuster(RVLModuleMap *mod_map) { register_protocol(&rvl_punkbuster, mod_map); }

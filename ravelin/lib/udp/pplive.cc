// PPLive: its e9 03 41 01 peer request (answered by 42 01, by itself, or a
// lone 57-byte one), 1c 1c 32 01 both ways, or, on its ports 8303 and 5041,
// a 94-byte request answered by a reply of a known size or none.
#include "rvl_module.h"

using namespace ravelin;

static bool obs_pplive_req(uint32_t len) { return len == 94; }

static bool obs_pplive_resp(uint32_t len) { return len == 0 || len == 49 || len == 94; }

static bool match_obscure_pplive(const rvl_data_t *d) {
    if (!port_is(d, 8303) && !port_is(d, 5041)) return false;
    if (obs_pplive_req(d->payload_len[0]) && obs_pplive_resp(d->payload_len[1])) return true;
    return obs_pplive_req(d->payload_len[1]) && obs_pplive_resp(d->payload_len[0]);
}

RVL_SKIP_UNLESS(leads_with(d, 0xe9) || leads_with(d, 0x1c) || port_is(d, 8303) || port_is(d, 5041));
bool match_pplive(rvl_data_t *d, rvl_module_t *) {
    const Pattern request = Pattern::of(0xe9, 0x03, 0x41, 0x01);
    if (match_str_both(d, request, Pattern::of(0xe9, 0x03, 0x42, 0x01))) return true;
    if (match_str_both(d, request, request)) return true;
    if (match_str_either(d, request) && one_way_of(d, 57)) return true;
    if (match_str_both(d, Pattern::of(0x1c, 0x1c, 0x32, 0x01), Pattern::of(0x1c, 0x1c, 0x32, 0x01))) return true;
    return match_obscure_pplive(d);
}

static rvl_module_t rvl_pplive = {RVL_PROTO_UDP_PPLIVE, RVL_CATEGORY_P2PTV, "PPLive", 3, match_pplive};

void register_pplive(RVLModuleMap *mod_map) { register_protocol(&rvl_pplive, mod_map); }

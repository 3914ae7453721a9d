// Direct Connect over UDP: a search result ("$SR ") sent one way.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, '$'));
bool match_directconnect_udp(rvl_data_t *d, rvl_module_t *) {
    if (both_carry(d)) return false;
    return (!silent(d, 0) && starts_with(d, 0, "$SR ")) || (!silent(d, 1) && starts_with(d, 1, "$SR "));
}

static rvl_module_t rvl_directconnect_udp = {RVL_PROTO_UDP_DC, RVL_CATEGORY_P2P, "DirectConnect_UDP", 3,
                                             match_directconnect_udp};

void register_directconnect_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_directconnect_udp, mod_map); }

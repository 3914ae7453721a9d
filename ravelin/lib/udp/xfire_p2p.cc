// Xfire's peer-to-peer traffic over UDP: the SC01 / CK01 exchange, or an
// MC01 message from either side.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'S') || leads_with(d, 'M'));
bool match_xfire_p2p(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "SC01", "CK01")) return true;
    return match_str_either(d, "MC01");
}

static rvl_module_t rvl_xfire_p2p = {RVL_PROTO_UDP_XFIRE_P2P, RVL_CATEGORY_P2P, "Xfire_P2P", 3, match_xfire_p2p};

void register_xfire_p2p(RVLModuleMap *mod_map) { register_protocol(&rvl_xfire_p2p, mod_map); }

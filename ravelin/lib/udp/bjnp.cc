// Canon's BJNP printer discovery and control: the packet opens with one of
// the protocol's magic words (BJNP and its variants), on any port.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'B') || leads_with(d, 'P'));
bool match_bjnp(rvl_data_t *d, rvl_module_t *) {
    static constexpr Pattern magics[] = {"BJNP", "BNJB", "BJNB", "PJNB", "PNJB"};
    for (const Pattern &magic : magics)
        if (match_str_either(d, magic)) return true;
    return false;
}

static rvl_module_t rvl_bjnp = {RVL_PROTO_UDP_BJNP, RVL_CATEGORY_PRINTING, "Canon_BJNP", 3, match_bjnp};

void register_bjnp(RVLModuleMap *mod_map) { register_protocol(&rvl_bjnp, mod_map); }

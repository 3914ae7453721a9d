// Canon's MFNP, the multifunction printers' discovery: "MFNP" on port 8610.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 8610));
bool match_canon_mfnp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8610)) return false;
    return match_str_either(d, "MFNP");
}

static rvl_module_t rvl_canon_mfnp = {RVL_PROTO_UDP_MFNP, RVL_CATEGORY_PRINTING, "Canon_MFNP", 8, match_canon_mfnp};

void register_canon_mfnp(RVLModuleMap *mod_map) { register_protocol(&rvl_canon_mfnp, mod_map); }

// Razor, a collaborative spam-signature network: its servers greet with
// "sn=" and the server's name.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 's'));
bool match_razor(rvl_data_t *d, rvl_module_t *) {
    return bytes(d, 0, 's', 'n', '=', ANY) || bytes(d, 1, 's', 'n', '=', ANY);
}

static rvl_module_t rvl_razor = {RVL_PROTO_RAZOR, RVL_CATEGORY_ANTISPAM, "Razor", 2, match_razor};

void register_razor(RVLModuleMap *mod_map) { register_protocol(&rvl_razor, mod_map); }

// Harveys, a proprietary transfer protocol: messages begin "77;T" on one
// side and "47;T" on the other; either alone when the other side is silent.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, '7') || leads_with(d, '4'));
bool match_harveys(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "77;T", "47;T")) return true;
    if (match_str_either(d, "47;T") && either_silent(d)) return true;
    return match_str_either(d, "77;T") && either_silent(d);
}

static rvl_module_t rvl_harveys = {RVL_PROTO_HARVEYS, RVL_CATEGORY_FILES, "Harveys", 10, match_harveys};

void register_harveys(RVLModuleMap *mod_map) { register_protocol(&rvl_harveys, mod_map); }

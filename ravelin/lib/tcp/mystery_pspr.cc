// Mystery_PSPr: an unidentified protocol whose messages begin "PSPr", sent
// both ways or by one side to a silent peer.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'P'));
bool match_mystery_pspr(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "PSPr", "PSPr")) return true;
    return match_str_either(d, "PSPr") && either_silent(d);
}

static rvl_module_t rvl_mystery_pspr = {RVL_PROTO_MYSTERY_PSPR, RVL_CATEGORY_NO_CATEGORY, "Mystery_PSPR", 250,
                                        match_mystery_pspr};

void register_mystery_pspr(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_pspr, mod_map); }

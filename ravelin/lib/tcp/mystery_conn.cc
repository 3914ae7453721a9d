// Mystery_conn: an unidentified exchange of "conn..." answered by
// "reci...", or a "reci..." message to or from a silent peer.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'r'));
bool match_mystery_conn(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "conn", "reci")) return true;
    return match_str_either(d, "reci") && either_silent(d);
}

static rvl_module_t rvl_mystery_conn = {RVL_PROTO_MYSTERY_CONN, RVL_CATEGORY_NO_CATEGORY, "Mystery_conn", 250,
                                        match_mystery_conn};

void register_mystery_conn(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_conn, mod_map); }

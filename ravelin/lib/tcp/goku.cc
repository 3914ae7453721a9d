// GokuChat: one side says "ok:g..." or "ok:w..." and the other "baut...".
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'o'));
bool match_goku(rvl_data_t *d, rvl_module_t *) {
    return match_str_both(d, "ok:g", "baut") || match_str_both(d, "ok:w", "baut");
}

static rvl_module_t rvl_goku = {RVL_PROTO_GOKUCHAT, RVL_CATEGORY_CHAT, "GokuChat", 3, match_goku};

void register_goku(RVLModuleMap *mod_map) { register_protocol(&rvl_goku, mod_map); }

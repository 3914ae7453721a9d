// Mystery_iG: an unidentified protocol whose messages begin d7 69 47 26 ("iG&"
// behind a high byte), sent both ways or by one side to a silent peer.
#include "rvl_module.h"

using namespace ravelin;

static bool match_ig_magic(const rvl_data_t *d, int dir) { return bytes(d, dir, 0xd7, 0x69, 0x47, 0x26); }

RVL_SKIP_UNLESS(leads_with(d, 0xd7));
bool match_mystery_iG(rvl_data_t *d, rvl_module_t *) {
    if (match_ig_magic(d, 0) && match_ig_magic(d, 1)) return true;
    if (match_ig_magic(d, 0) && silent(d, 1)) return true;
    return match_ig_magic(d, 1) && silent(d, 0);
}

static rvl_module_t rvl_mystery_iG = {RVL_PROTO_MYSTERY_IG, RVL_CATEGORY_NO_CATEGORY, "Mystery_iG", 250,
                                      match_mystery_iG};

void register_mystery_iG(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_iG, mod_map); }

// Ventrilo's UDP status exchange: both sides open with four zero bytes and
// the request and reply sizes come as one of its two known pairs.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 108) || length_is(d, 52));
bool match_ventrilo(rvl_data_t *d, rvl_module_t *) {
    if (!match_str_both(d, "", "")) return false;
    return lengths_are(d, 108, 132) || lengths_are(d, 52, 196);
}

static rvl_module_t rvl_ventrilo = {RVL_PROTO_UDP_VENTRILO, RVL_CATEGORY_VOIP, "Ventrilo_UDP", 5, match_ventrilo};

void register_ventrilo(RVLModuleMap *mod_map) { register_protocol(&rvl_ventrilo, mod_map); }

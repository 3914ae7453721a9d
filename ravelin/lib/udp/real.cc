// RealPlayer's UDP data channel: a 3-byte 00 ff 03 and an 11-byte 00 ff 04 49
// opening the two directions.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 3));
bool match_real(rvl_data_t *d, rvl_module_t *) {
    if (!match_str_both(d, Pattern::of(0x00, 0xff, 0x03, 0x00), Pattern::of(0x00, 0xff, 0x04, 0x49))) return false;
    return lengths_are(d, 3, 11);
}

static rvl_module_t rvl_real = {RVL_PROTO_UDP_REAL, RVL_CATEGORY_STREAMING, "RealPlayer", 3, match_real};

void register_real(RVLModuleMap *mod_map) { register_protocol(&rvl_real, mod_map); }

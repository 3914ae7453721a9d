// The Opaserv worm's NetBIOS name probe: a one-way datagram on port 137 that
// starts 01 00 00 10.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 137) && leads_with(d, 0x01));
bool match_opaserv(rvl_data_t *d, rvl_module_t *) {
    if (both_carry(d)) return false;
    if (!port_is(d, 137)) return false;
    return match_chars_either(d, 0x01, 0x00, 0x00, 0x10);
}

static rvl_module_t rvl_opaserv = {RVL_PROTO_UDP_OPASERV, RVL_CATEGORY_MALWARE, "Opaserv", 10, match_opaserv};

void register_opaserv(RVLModuleMap *mod_map) { register_protocol(&rvl_opaserv, mod_map); }

// NetFlow exports to port 9996: one-way datagrams opening with export
// version 5 (fewer than 256 records) or version 9.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 9996));
bool match_netflow(rvl_data_t *d, rvl_module_t *) {
    if (both_carry(d)) return false;
    if (!port_is(d, 9996)) return false;
    return match_chars_either(d, 0x00, 0x05, 0x00, ANY) || match_chars_either(d, 0x00, 0x09, 0x00, ANY);
}

static rvl_module_t rvl_netflow = {RVL_PROTO_UDP_NETFLOW, RVL_CATEGORY_MONITORING, "NetFlow", 14, match_netflow};

void register_netflow(RVLModuleMap *mod_map) { register_protocol(&rvl_netflow, mod_map); }

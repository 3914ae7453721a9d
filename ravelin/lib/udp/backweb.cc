// BackWeb's push channel, used by security products for their updates: on
// port 370, a message that starts 21 24 00 in either direction.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 370));
bool match_backweb(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 370)) return false;
    return match_chars_either(d, 0x21, 0x24, 0x00, ANY);
}

static rvl_module_t rvl_backweb = {RVL_PROTO_UDP_BACKWEB, RVL_CATEGORY_SECURITY, "BackWeb", 5, match_backweb};

void register_backweb(RVLModuleMap *mod_map) { register_protocol(&rvl_backweb, mod_map); }

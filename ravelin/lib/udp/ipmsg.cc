// IP Messenger: a message header that begins with its protocol version
// "1:80" either way, on the IPMsg port 2425.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 2425));
bool match_ipmsg(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 2425)) return false;
    return match_chars_either(d, '1', ':', '8', '0');
}

static rvl_module_t rvl_ipmsg = {RVL_PROTO_UDP_IPMSG, RVL_CATEGORY_CHAT, "IPMsg", 5, match_ipmsg};

void register_ipmsg(RVLModuleMap *mod_map) { register_protocol(&rvl_ipmsg, mod_map); }

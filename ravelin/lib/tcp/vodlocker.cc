// Vodlocker video hosting: plain HTTP on port 8777, whose answers spell the
// status line "HTTP" or "HtTP".
#include "rvl_module.h"

using namespace ravelin;

static bool match_vodlocker_reply(const rvl_data_t *d, int dir) {
    return bytes(d, dir, 0x48, 0x54, 0x54, 0x50) || bytes(d, dir, 0x48, 0x74, 0x54, 0x50);
}

RVL_SKIP_UNLESS(port_is(d, 8777));
bool match_vodlocker(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8777)) return false;
    if (bytes(d, 0, 0x47, 0x45, 0x54, 0x20)) return match_vodlocker_reply(d, 1);
    if (bytes(d, 1, 0x47, 0x45, 0x54, 0x20)) return match_vodlocker_reply(d, 0);
    return false;
}

static rvl_module_t rvl_vodlocker = {RVL_PROTO_VODLOCKER, RVL_CATEGORY_WEB, "Vodlocker", 100, match_vodlocker};

void register_vodlocker(RVLModuleMap *mod_map) { register_protocol(&rvl_vodlocker, mod_map); }

// AirDroid: the phone-management service's channel frames its commands as
// multi-part text messages ("*3" or "*5" and a line break) of fixed sizes, and
// the other side acknowledges with the four bytes "+h" and a line break.
#include "rvl_module.h"

using namespace ravelin;

static bool match_airdroid_req(uint32_t payload, uint32_t len) {
    if (word_is(payload, "*3\r\n")) return len == 97;
    if (word_is(payload, "*5\r\n")) return len == 118 || len == 119;
    return false;
}

static bool match_airdroid_resp(uint32_t payload, uint32_t len) { return len == 4 && word_is(payload, "+h\r\n"); }

RVL_SKIP_UNLESS(leads_with(d, '*'));
bool match_airdroid(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_airdroid_req, match_airdroid_resp);
}

static rvl_module_t rvl_airdroid = {RVL_PROTO_AIRDROID, RVL_CATEGORY_CLOUD, "AirDroid", 12, match_airdroid};

void register_airdroid(RVLModuleMap *mod_map) { register_protocol(&rvl_airdroid, mod_map); }

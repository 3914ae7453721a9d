// Battlefield's server browser: a "ping" answered by "Ping", or a lone
// 5-byte "ping" that nobody answered.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'p'));
bool match_battlefield(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "ping", "Ping")) return true;
    if (starts_with(d, 0, "ping")) {
        if (d->payload_len[0] != 5) return false;
        return silent(d, 1);
    }
    return starts_with(d, 1, "ping") && d->payload_len[1] == 5 && silent(d, 0);
}

static rvl_module_t rvl_battlefield = {RVL_PROTO_UDP_BATTLEFIELD, RVL_CATEGORY_GAMING, "Battlefield", 7,
                                       match_battlefield};

void register_battlefield(RVLModuleMap *mod_map) { register_protocol(&rvl_battlefield, mod_map); }

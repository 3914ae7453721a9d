// Second Life over TCP: TLS on port 12043; on port 12046 plain HTTP, a GET
// answered by a status line or met by silence.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 12043) || port_is(d, 12046));
bool match_second_life(rvl_data_t *d, rvl_module_t *) {
    if (port_is(d, 12043) && match_ssl(d)) return true;
    if (!port_is(d, 12046)) return false;
    if (match_str_both(d, "GET ", "HTTP")) return true;
    return match_str_either(d, "GET ") && either_silent(d);
}

static rvl_module_t rvl_second_life = {RVL_PROTO_SECONDLIFE, RVL_CATEGORY_GAMING, "SecondLife", 6,
                                       match_second_life};

void register_second_life(RVLModuleMap *mod_map) { register_protocol(&rvl_second_life, mod_map); }

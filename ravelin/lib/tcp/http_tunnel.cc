// HTTP tunnels: a CONNECT to a proxy, answered by a status line or not
// answered (yet).
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'C'));
bool match_http_tunnel(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "CONN", "HTTP")) return true;
    if (starts_with(d, 0, "CONN") && silent(d, 1)) return true;
    return starts_with(d, 1, "CONN") && silent(d, 0);
}

static rvl_module_t rvl_http_tunnel = {RVL_PROTO_HTTP_TUNNEL, RVL_CATEGORY_TUNNELLING, "HTTP_Tunnel", 1,
                                       match_http_tunnel};

void register_http_tunnel(RVLModuleMap *mod_map) { register_protocol(&rvl_http_tunnel, mod_map); }

// HTTPS: a TLS exchange on the web ports.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 443) || port_is(d, 80));
bool match_https(rvl_data_t *d, rvl_module_t *) {
    return (port_is(d, 443) || port_is(d, 80)) && match_ssl(d);
}

static rvl_module_t rvl_https = {RVL_PROTO_HTTPS, RVL_CATEGORY_WEB, "HTTPS", 2, match_https};

void register_https(RVLModuleMap *mod_map) { register_protocol(&rvl_https, mod_map); }

// Plain HTTP sent to the TLS port: a GET to port 443 that got no answer (or
// was never seen to be sent).
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 443) && either_silent(d));
bool match_http_badport(rvl_data_t *d, rvl_module_t *) {
    return either_silent(d) && match_str_either(d, "GET ") && port_is(d, 443);
}

static rvl_module_t rvl_http_badport = {RVL_PROTO_HTTP_BADPORT, RVL_CATEGORY_WEB, "HTTP_443", 2,
                                        match_http_badport};

void register_http_badport(RVLModuleMap *mod_map) { register_protocol(&rvl_http_badport, mod_map); }

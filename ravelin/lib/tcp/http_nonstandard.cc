// HTTP on a port that is not an HTTP port: a GET answered by a status line,
// or a GET that got no answer.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'G'));
bool match_nonstandard_http(rvl_data_t *d, rvl_module_t *) {
    if (valid_http_port(d)) return false;
    if (match_str_both(d, "GET ", "HTTP")) return true;
    return match_str_either(d, "GET ") && either_silent(d);
}

static rvl_module_t rvl_http_nonstandard = {RVL_PROTO_NONSTANDARD_HTTP, RVL_CATEGORY_WEB, "HTTP_NonStandard",
                                            100, match_nonstandard_http};

void register_http_nonstandard(RVLModuleMap *mod_map) { register_protocol(&rvl_http_nonstandard, mod_map); }

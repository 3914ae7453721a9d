// Invalid HTTP: a GET answered by an HTML body without any status line in
// front of it.
#include "rvl_module.h"

using namespace ravelin;

static bool match_html_start(rvl_data_t *d) {
    return match_chars_either(d, 0x3c, 0x48, 0x54, 0x4d) ||   // <HTM
           match_chars_either(d, 0x3c, 0x68, 0x74, 0x6d) ||   // <htm
           match_chars_either(d, 0x3c, 0x68, 0x31, 0x3e) ||   // <h1>
           match_chars_either(d, 0x3c, 0x74, 0x69, 0x74);     // <tit
}

RVL_SKIP_UNLESS(leads_with(d, 'G') && leads_with(d, '<'));
bool match_invalid_http(rvl_data_t *d, rvl_module_t *) {
    return match_str_either(d, "GET ") && match_html_start(d);
}

static rvl_module_t rvl_invalid_http = {RVL_PROTO_INVALID_HTTP, RVL_CATEGORY_WEB, "Invalid_HTTP", 200,
                                        match_invalid_http};

void register_invalid_http(RVLModuleMap *mod_map) { register_protocol(&rvl_invalid_http, mod_map); }

// Web junk: an HTTP status line answering something that is no HTTP
// request; both sides spoke.
#include "rvl_module.h"

using namespace ravelin;

// Direction resp answers with a status line what direction req sent, and
// that was no request.
static bool match_unasked_response(const rvl_data_t *d, int req, int resp) {
    return !match_http_request(d->payload[req], d->payload_len[req]) && starts_with(d, resp, "HTTP");
}

RVL_SKIP_UNLESS(leads_with(d, 'H'));
bool match_web_junk(rvl_data_t *d, rvl_module_t *) {
    if (!both_carry(d)) return false;
    return match_unasked_response(d, 0, 1) || match_unasked_response(d, 1, 0);
}

static rvl_module_t rvl_web_junk = {RVL_PROTO_WEB_JUNK, RVL_CATEGORY_MIXED, "Web_Junk", 210, match_web_junk};

void register_web_junk(RVLModuleMap *mod_map) { register_protocol(&rvl_web_junk, mod_map); }

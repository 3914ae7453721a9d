// Invalid flows: two directions that no single protocol can produce, such as
// a mail server's greeting answered by a proxy request or a web request, or
// a database pre-login answered by a web server.
#include "rvl_module.h"

using namespace ravelin;

// A server reply met by a proxy or web request from the other side.
static bool match_reply_against_request(const rvl_data_t *d) {
    return match_str_both(d, "220 ", Pattern::of(0x04, 0x01, 0x00, 0x50)) ||
           match_str_both(d, "220 ", Pattern::of(0x05, 0x01, 0x00, 0x00)) ||
           match_str_both(d, "220 ", "CONN") || match_str_both(d, "450 ", "CONN") ||
           match_str_both(d, "220 ", "GET ") || match_str_both(d, "450 ", "GET ") ||
           match_str_both(d, "( su", "GET ");
}

// Direction dir sends a TDS pre-login and the other side answers as HTTP.
static bool match_tds_against_http(const rvl_data_t *d, int dir) {
    return match_tds_request(d->payload[dir], d->payload_len[dir]) && starts_with(d, 1 - dir, "HTTP");
}

RVL_SKIP_UNLESS(leads_with(d, '2') || leads_with(d, '4') || leads_with(d, '(') || leads_with(d, 0x12) || leads_with(d, 0x10));
bool match_invalid(rvl_data_t *d, rvl_module_t *) {
    if (match_reply_against_request(d)) return true;
    return match_tds_against_http(d, 0) || match_tds_against_http(d, 1);
}

static rvl_module_t rvl_invalid = {RVL_PROTO_INVALID, RVL_CATEGORY_MIXED, "Invalid", 200, match_invalid};

void register_invalid(RVLModuleMap *mod_map) { register_protocol(&rvl_invalid, mod_map); }

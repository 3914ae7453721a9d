// HTTP: a request method in one direction answered by a status line, a bare
// first byte of one, or a file being served. A GET on a port that is not an
// HTTP port is left to the modules for HTTP elsewhere.
#include "rvl_module.h"

using namespace ravelin;

// The answer to a request, or its very first byte, or no answer yet.
static bool match_http_response(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 1 && word_is(payload, "H")) return true;
    return word_is(payload, "HTTP") || word_is(payload, "UNKN");
}

// Direction req carries a request that direction resp answers.
static bool answered_request(const rvl_data_t *d, int req, int resp, bool request_answers) {
    if (!match_http_request(d->payload[req], d->payload_len[req])) return false;
    if (match_http_response(d->payload[resp], d->payload_len[resp])) return true;
    if (request_answers && match_http_request(d->payload[resp], d->payload_len[resp])) return true;
    return match_file_header(d->payload[resp]) && !silent(d, req);
}

bool match_http(rvl_data_t *d, rvl_module_t *) {
    if (!valid_http_port(d) && match_str_either(d, "GET ")) return false;
    if (answered_request(d, 0, 1, true)) return true;
    if (answered_request(d, 1, 0, false)) return true;
    return match_http_response(d->payload[0], d->payload_len[0]) &&
           match_http_response(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_http = {RVL_PROTO_HTTP, RVL_CATEGORY_WEB, "HTTP", 2, match_http};

void register_http(RVLModuleMap *mod_map) { register_protocol(&rvl_http, mod_map); }

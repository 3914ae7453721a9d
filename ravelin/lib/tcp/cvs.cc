// CVS pserver: the client opens with "BEGIN AUTH REQUEST"; the server
// answers "I LOVE YOU", "I HATE YOU", an error or an E line, or not yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_cvs_request(uint32_t payload) { return word_is(payload, "BEGI"); }

static bool match_cvs_response(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (word_is(payload, "I LO") || word_is(payload, "I HA") || word_is(payload, "erro")) return true;
    return word_bytes(payload, 'E', ' ', ANY, ANY);
}

RVL_SKIP_UNLESS(leads_with(d, 'B'));
bool match_cvs(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], l0 = d->payload_len[0];
    const uint32_t p1 = d->payload[1], l1 = d->payload_len[1];
    return (match_cvs_request(p0) && match_cvs_response(p1, l1)) ||
           (match_cvs_request(p1) && match_cvs_response(p0, l0));
}

static rvl_module_t rvl_cvs = {RVL_PROTO_CVS, RVL_CATEGORY_RCS, "CVS", 3, match_cvs};

void register_cvs(RVLModuleMap *mod_map) { register_protocol(&rvl_cvs, mod_map); }

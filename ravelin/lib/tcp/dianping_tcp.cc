// Dianping, a mobile app for local reviews: on the web ports, a one-byte
// query (00 or 01) answered by the single byte 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_dianping_query(uint32_t payload, uint32_t len) {
    return len == 1 && (word_is(payload, "\0") || word_is(payload, "\x01"));
}

static bool match_dianping_resp(uint32_t payload, uint32_t len) { return len == 1 && word_is(payload, "\0"); }

RVL_SKIP_UNLESS(port_is(d, 80) || port_is(d, 443));
bool match_dianping_tcp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80) && !port_is(d, 443)) return false;
    return one_each(d, match_dianping_query, match_dianping_resp);
}

static rvl_module_t rvl_dianping_tcp = {RVL_PROTO_DIANPING, RVL_CATEGORY_MOBILE_APP, "DianpingTCP", 210,
                                        match_dianping_tcp};

void register_dianping_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_dianping_tcp, mod_map); }

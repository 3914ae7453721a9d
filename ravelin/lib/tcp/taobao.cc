// Taobao: the shopping service's own framing, whose first byte gives the
// message type and whose fourth the rest of the length, in exact request and
// response pairs; and its TLS-like opening.
#include "rvl_module.h"

using namespace ravelin;

static bool match_taobao_req(uint32_t payload, uint32_t len) {
    return (word_is(payload, "\xf5\x00\x00\xc6") && len == 202) ||
           (word_is(payload, "\xf5\x00\x00\xa6") && len == 170);
}

static bool match_taobao_resp(uint32_t payload, uint32_t len) {
    return word_is(payload, "\xf3\x00\x00\x36") && len == 58;
}

static bool match_taobao_req2(uint32_t payload, uint32_t len) {
    return (word_is(payload, "\xf1\x00\x00\x46") && len == 74) ||
           (word_is(payload, "\xf1\x00\x00\x16") && len == 26);
}

static bool match_taobao_resp2(uint32_t payload, uint32_t len) {
    return word_is(payload, "\xf3\x00\x00\xaa") && len == 174;
}

static bool match_taobao_sslreq(uint32_t payload, uint32_t) { return word_is(payload, "\x16\x03\x01\x00"); }

static bool match_taobao_sslresp(uint32_t payload, uint32_t) {
    return word_is(payload, "\x10\x3a\xf3\x00") || word_is(payload, "\x10\xae\xf3\x00");
}

RVL_SKIP_UNLESS(leads_with(d, 0xf5) || leads_with(d, 0xf1) || leads_with(d, 0x16));
bool match_taobao(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_taobao_req, match_taobao_resp) || one_each(d, match_taobao_req2, match_taobao_resp2) ||
           one_each(d, match_taobao_sslreq, match_taobao_sslresp);
}

static rvl_module_t rvl_taobao = {RVL_PROTO_TAOBAO, RVL_CATEGORY_CDN, "Taobao", 20, match_taobao};

void register_taobao(RVLModuleMap *mod_map) { register_protocol(&rvl_taobao, mod_map); }

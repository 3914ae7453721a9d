// Xunlei's game accelerator (JSQ) on port 8080: a request opening
// 64 00 00 00 of 77 to 80 or 150 bytes, unanswered or answered by a 40-byte
// message with the same head.
#include "rvl_module.h"

using namespace ravelin;

static bool jsq_head(uint32_t payload) { return word_bytes(payload, 0x64, 0x00, 0x00, 0x00); }

static bool match_jsq_req(uint32_t payload, uint32_t len) {
    return jsq_head(payload) && ((len >= 77 && len <= 80) || len == 150);
}

static bool match_jsq_resp(uint32_t payload, uint32_t len) { return len == 0 || (len == 40 && jsq_head(payload)); }

RVL_SKIP_UNLESS(port_is(d, 8080));
bool match_xunlei_jsq(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8080)) return false;
    if (match_jsq_req(d->payload[0], d->payload_len[0]) &&
        match_jsq_resp(d->payload[1], d->payload_len[1]))
        return true;
    return match_jsq_req(d->payload[1], d->payload_len[1]) && match_jsq_resp(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_xunlei_jsq = {RVL_PROTO_UDP_XUNLEI_JSQ, RVL_CATEGORY_GAMING, "XunleiJSQ", 25, match_xunlei_jsq};

void register_xunlei_jsq(RVLModuleMap *mod_map) { register_protocol(&rvl_xunlei_jsq, mod_map); }

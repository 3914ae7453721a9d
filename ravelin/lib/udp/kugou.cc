// Kugou's music service on port 8000: a request whose first byte is 64 or
// 65, answered in kind or unanswered. Weak evidence, so it is tried late.
#include "rvl_module.h"

using namespace ravelin;

static bool match_kugou_req(uint32_t payload, uint32_t) {
    const uint8_t first = byte_of(payload, 0);
    return first == 0x64 || first == 0x65;
}

static bool match_kugou_resp(uint32_t payload, uint32_t len) { return len == 0 || match_kugou_req(payload, len); }

RVL_SKIP_UNLESS(port_is(d, 8000));
bool match_kugou(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8000)) return false;
    if (match_kugou_req(d->payload[0], d->payload_len[0])) return match_kugou_resp(d->payload[1], d->payload_len[1]);
    if (match_kugou_req(d->payload[1], d->payload_len[1])) return match_kugou_resp(d->payload[0], d->payload_len[0]);
    return false;
}

static rvl_module_t rvl_kugou = {RVL_PROTO_UDP_KUGOU, RVL_CATEGORY_STREAMING, "Kugou", 200, match_kugou};

void register_kugou(RVLModuleMap *mod_map) { register_protocol(&rvl_kugou, mod_map); }

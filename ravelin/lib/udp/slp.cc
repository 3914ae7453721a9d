// Service Location Protocol version 2 on port 427: a 49-byte service
// request answered by a service reply, or not answered.
#include "rvl_module.h"

using namespace ravelin;

static bool match_slp_req(uint32_t payload, uint32_t len) {
    return len == 49 && word_bytes(payload, 0x02, 0x01, 0x00, 0x00);
}
static bool match_slp_resp(uint32_t payload, uint32_t len) {
    return len == 0 || word_bytes(payload, 0x02, 0x02, ANY, ANY);
}

RVL_SKIP_UNLESS(port_is(d, 427));
bool match_slp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 427)) return false;
    if (match_slp_req(d->payload[0], d->payload_len[0])) return match_slp_resp(d->payload[1], d->payload_len[1]);
    if (match_slp_req(d->payload[1], d->payload_len[1])) return match_slp_resp(d->payload[0], d->payload_len[0]);
    return false;
}

static rvl_module_t rvl_slp = {RVL_PROTO_UDP_SLP, RVL_CATEGORY_SERVICES, "SLP", 5, match_slp};

void register_slp(RVLModuleMap *mod_map) { register_protocol(&rvl_slp, mod_map); }

// The address probe a video-calling client sends before a FaceTime call:
// a 16-byte request (type 2) answered by a 16-byte response (type 1), both
// ends on ports of the client's media ranges.
#include "rvl_module.h"

using namespace ravelin;

// Both ends use the same ranges.
static bool match_afi_port(uint16_t port) {
    return (port >= 16384 && port <= 16387) || (port >= 16402 && port <= 16410);
}

// 00, then 00 or 01, then 00 and the message type.
static bool match_facetime_message(uint32_t payload, uint32_t len, uint8_t type) {
    if (len != 16) return false;
    return word_bytes(payload, 0x00, 0x00, 0x00, type) || word_bytes(payload, 0x00, 0x01, 0x00, type);
}
static bool match_facetime_req(uint32_t payload, uint32_t len) { return match_facetime_message(payload, len, 0x02); }
static bool match_facetime_resp(uint32_t payload, uint32_t len) {
    return len == 0 || match_facetime_message(payload, len, 0x01);
}

RVL_SKIP_UNLESS(length_is(d, 16));
bool match_apple_facetime_init(rvl_data_t *d, rvl_module_t *) {
    if (!match_afi_port(d->server_port) || !match_afi_port(d->client_port)) return false;
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_facetime_req(p0, l0) && match_facetime_resp(p1, l1)) return true;
    return match_facetime_req(p1, l1) && match_facetime_resp(p0, l0);
}

static rvl_module_t rvl_apple_facetime_init = {RVL_PROTO_UDP_APPLE_FACETIME_INIT, RVL_CATEGORY_NAT,
                                               "AppleFacetimeInit", 16, match_apple_facetime_init};

void register_apple_facetime_init(RVLModuleMap *mod_map) { register_protocol(&rvl_apple_facetime_init, mod_map); }

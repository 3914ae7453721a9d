// Viber's UDP channel: a 12-byte request (type 03) answered by a 12-byte
// reply (type 04) or unanswered; or its relay exchange of 55 and 76 bytes
// under one two-byte session identifier.
#include "rvl_module.h"

using namespace ravelin;

static bool match_viber_request(uint32_t payload, uint32_t plen) {
    return plen == 12 && word_bytes(payload, ANY, ANY, 0x03, 0x00);
}

// An empty direction passes too, so a 12-byte request matches without its reply; the first two
// bytes of the two sides are not compared.
static bool match_viber_response(uint32_t payload, uint32_t plen) {
    return plen == 0 || (plen == 12 && word_bytes(payload, ANY, ANY, 0x04, 0x00));
}

static bool match_viber_aws55(uint32_t payload, uint32_t plen) {
    return plen == 55 && word_bytes(payload, ANY, ANY, 0x0c, 0x00);
}

static bool match_viber_aws76(uint32_t payload, uint32_t plen) {
    return plen == 76 && word_bytes(payload, ANY, ANY, 0x01, 0x00);
}

static bool same_viber_id(uint32_t pl_a, uint32_t pl_b) { return be16_of(pl_a, 0) == be16_of(pl_b, 0); }

// Each pair accepted below has a 12-byte request or a 55-byte message on one side, so a new pair
// with neither size needs its length added here.
RVL_SKIP_UNLESS(length_is(d, 12) || length_is(d, 55));
bool match_viber_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_viber_request(d->payload[0], d->payload_len[0]) && match_viber_response(d->payload[1], d->payload_len[1]))
        return true;
    if (match_viber_request(d->payload[1], d->payload_len[1]) && match_viber_response(d->payload[0], d->payload_len[0]))
        return true;
    // Sizes and type bytes may fit in either order, but the identifier decides: heads 12 34 0c 00
    // (55 bytes) and 12 35 01 00 (76 bytes) give false.
    if ((match_viber_aws55(d->payload[0], d->payload_len[0]) && match_viber_aws76(d->payload[1], d->payload_len[1])) ||
        (match_viber_aws55(d->payload[1], d->payload_len[1]) && match_viber_aws76(d->payload[0], d->payload_len[0])))
        return same_viber_id(d->payload[0], d->payload[1]);
    return false;
}

static rvl_module_t rvl_viber_udp = {RVL_PROTO_UDP_VIBER, RVL_CATEGORY_VOIP, "Viber_UDP", 18, match_viber_udp};

void register_viber_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_viber_udp, mod_map); }

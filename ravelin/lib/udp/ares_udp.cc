// Ares over UDP: a three-byte client message (type 00) against a three-byte
// peer message (type 01).
#include "rvl_module.h"

using namespace ravelin;

static bool match_ares_client(uint32_t payload, uint32_t len) {
    // A three-byte datagram has no fourth byte, so the final 0x00 tests the part of the word it
    // leaves unfilled, which must be zero to match.
    return len == 3 && word_bytes(payload, 0x00, ANY, ANY, 0x00);
}
static bool match_ares_peer(uint32_t payload, uint32_t len) {
    return len == 3 && word_bytes(payload, 0x01, ANY, ANY, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 3));
bool match_ares_udp(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_ares_client(p0, l0) && match_ares_peer(p1, l1)) return true;
    return match_ares_client(p1, l1) && match_ares_peer(p0, l0);
}

static rvl_module_t rvl_ares_udp = {RVL_PROTO_UDP_ARES, RVL_CATEGORY_P2P, "Ares_UDP", 9, match_ares_udp};

void register_ares_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_ares_udp, mod_map); }

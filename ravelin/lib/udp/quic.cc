// Google's early QUIC on the web ports: the client's first packet has public
// flags 0c to 0e (connection identifier, perhaps a version); the server
// answers with a short packet number or with the same connection
// identifier. Datagrams above 1350 bytes are never QUIC.
#include "rvl_module.h"

using namespace ravelin;

static bool match_quic_port(const rvl_data_t *d) { return port_is(d, 443) || port_is(d, 80); }

static bool match_quic_version(uint32_t payload) {
    const uint8_t flags = byte_of(payload, 0);
    return flags == 0x0c || flags == 0x0d || flags == 0x0e;
}

// The answer to a first packet whose head is other.
static bool match_quic_response(uint32_t payload, uint32_t other) {
    const uint8_t flags = byte_of(payload, 0);
    if (flags == 0x00) {
        const uint8_t seq8 = byte_of(payload, 1);
        return seq8 >= 1 && seq8 <= 10;
    }
    if (flags == 0x0c || flags == 0x0e)
        return byte_of(payload, 1) == byte_of(other, 1) && byte_of(payload, 2) == byte_of(other, 2) &&
               byte_of(payload, 3) == byte_of(other, 3);
    return false;
}

static bool match_quic_short_flags(uint32_t payload) {
    const uint8_t flags = byte_of(payload, 0);
    return flags == 0x00 || flags == 0x10;
}

static bool match_quic_long_flags(uint32_t payload) {
    const uint8_t flags = byte_of(payload, 0);
    return flags == 0x0c || flags == 0x1c;
}

RVL_SKIP_UNLESS(port_is(d, 443) || port_is(d, 80));
bool match_quic(rvl_data_t *d, rvl_module_t *) {
    if (!match_quic_port(d)) return false;
    if (d->payload_len[0] > 1350 || d->payload_len[1] > 1350) return false;

    if (match_quic_version(d->payload[0]) && match_quic_response(d->payload[1], d->payload[0])) return true;
    if (match_quic_version(d->payload[1]) && match_quic_response(d->payload[0], d->payload[1])) return true;

    // A silent direction's head is four zero bytes, so it counts as 00 here.
    if (match_quic_short_flags(d->payload[0]) && match_quic_long_flags(d->payload[1])) return true;
    return match_quic_short_flags(d->payload[1]) && match_quic_long_flags(d->payload[0]);
}

static rvl_module_t rvl_quic = {RVL_PROTO_UDP_QUIC, RVL_CATEGORY_WEB, "QUIC", 9, match_quic};

void register_quic(RVLModuleMap *mod_map) { register_protocol(&rvl_quic, mod_map); }

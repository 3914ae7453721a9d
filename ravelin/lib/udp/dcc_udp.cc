// DCC over UDP: both sides send a message whose first two bytes state its
// length, with the same third byte and a fourth byte (the message type)
// pairing 01 with 06 or 02 with 04.
#include "rvl_module.h"

using namespace ravelin;

static bool match_dcc_length(uint32_t payload, uint32_t len) { return be16_of(payload, 0) == len; }

static bool types_are(uint8_t x, uint8_t y, uint8_t a, uint8_t b) { return (x == a && y == b) || (x == b && y == a); }

bool match_dcc_udp(rvl_data_t *d, rvl_module_t *) {
    if (!match_dcc_length(d->payload[0], d->payload_len[0]) || !match_dcc_length(d->payload[1], d->payload_len[1]))
        return false;
    if (byte_of(d->payload[0], 2) != byte_of(d->payload[1], 2)) return false;
    const uint8_t t0 = byte_of(d->payload[0], 3), t1 = byte_of(d->payload[1], 3);
    return types_are(t0, t1, 0x01, 0x06) || types_are(t0, t1, 0x02, 0x04);
}

static rvl_module_t rvl_dcc_udp = {RVL_PROTO_UDP_DCC, RVL_CATEGORY_CHAT, "DCC_UDP", 8, match_dcc_udp};

void register_dcc_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_dcc_udp, mod_map); }

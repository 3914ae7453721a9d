// Hamachi's VPN over UDP: a 76-byte datagram opening with four zero bytes
// each way.
#include "rvl_module.h"

using namespace ravelin;

static bool match_hamachi_payload(uint32_t payload, uint32_t len) {
    return len == 76 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 76));
bool match_hamachi_udp(rvl_data_t *d, rvl_module_t *) {
    return match_hamachi_payload(d->payload[0], d->payload_len[0]) &&
           match_hamachi_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_hamachi = {RVL_PROTO_UDP_HAMACHI, RVL_CATEGORY_TUNNELLING, "Hamachi_UDP", 8, match_hamachi_udp};

void register_hamachi_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_hamachi, mod_map); }

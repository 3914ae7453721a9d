// OpenVPN over TCP: each side opens with a hard-reset packet (opcode byte
// 38 from the client, 40 from the server) behind the two-byte length that
// frames every packet on a stream.
#include "rvl_module.h"

using namespace ravelin;

static bool match_openvpn_handshake(uint32_t payload, uint32_t len) {
    // the sum is taken in 32 bits, so a length of ffff cannot wrap round to
    // match a one-byte payload
    const uint32_t pktlen = be16_of(payload, 0);
    if (pktlen + 2 != len) return false;
    const uint8_t opcode = byte_of(payload, 2);
    return opcode == 0x38 || opcode == 0x40;
}

bool match_openvpn(rvl_data_t *d, rvl_module_t *) {
    return match_openvpn_handshake(d->payload[0], d->payload_len[0]) &&
           match_openvpn_handshake(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_openvpn = {RVL_PROTO_OPENVPN, RVL_CATEGORY_TUNNELLING, "OpenVPN", 4, match_openvpn};

void register_openvpn(RVLModuleMap *mod_map) { register_protocol(&rvl_openvpn, mod_map); }

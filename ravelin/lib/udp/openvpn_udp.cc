// OpenVPN over UDP: on port 1194 both directions open with the same
// handshake opcode byte; on any port, TunnelBear's variant, a 26-byte
// message opening with 40 against one opening with 38 of 14, 126 or 128
// bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_openvpn_handshake(uint32_t pl_a, uint32_t pl_b) {
    const uint8_t a = byte_of(pl_a, 0), b = byte_of(pl_b, 0);
    return (a == 0x31 && b == 0x31) || (a == 0x37 && b == 0x37);
}

static bool match_tunnelbear_40(uint32_t payload, uint32_t len) { return byte_of(payload, 0) == 0x40 && len == 26; }
static bool match_tunnelbear_38(uint32_t payload, uint32_t len) {
    return byte_of(payload, 0) == 0x38 && (len == 14 || len == 126 || len == 128);
}

RVL_SKIP_UNLESS(port_is(d, 1194) || length_is(d, 26));
bool match_openvpn_udp(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (port_is(d, 1194) && match_openvpn_handshake(p0, p1)) return true;
    if (match_tunnelbear_40(p0, l0) && match_tunnelbear_38(p1, l1)) return true;
    return match_tunnelbear_40(p1, l1) && match_tunnelbear_38(p0, l0);
}

static rvl_module_t rvl_openvpn_udp = {RVL_PROTO_UDP_OPENVPN, RVL_CATEGORY_TUNNELLING, "OpenVPN_UDP", 12,
                                       match_openvpn_udp};

void register_openvpn_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_openvpn_udp, mod_map); }

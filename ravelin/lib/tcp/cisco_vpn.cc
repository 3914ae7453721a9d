// Cisco VPN over TCP: the server's messages begin 01 f4 and the client's
// carry 01 f4 in their third and fourth bytes; either side may be silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_cisco_vpn_server(uint32_t payload, uint32_t len) {
    return len == 0 || word_bytes(payload, 0x01, 0xf4, ANY, ANY);
}

static bool match_cisco_vpn_client(uint32_t payload, uint32_t len) {
    return len == 0 || word_bytes(payload, ANY, ANY, 0x01, 0xf4);
}

bool match_cisco_vpn(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], l0 = d->payload_len[0];
    const uint32_t p1 = d->payload[1], l1 = d->payload_len[1];
    return (match_cisco_vpn_server(p0, l0) && match_cisco_vpn_client(p1, l1)) ||
           (match_cisco_vpn_server(p1, l1) && match_cisco_vpn_client(p0, l0));
}

static rvl_module_t rvl_cisco_vpn = {RVL_PROTO_CISCO_VPN, RVL_CATEGORY_TUNNELLING, "Cisco_VPN", 7,
                                     match_cisco_vpn};

void register_cisco_vpn(RVLModuleMap *mod_map) { register_protocol(&rvl_cisco_vpn, mod_map); }

// Cisco's IPsec over UDP on port 10000: each direction is silent or one of
// the two datagram sizes its keepalives and first packets have (93 and 109
// bytes); the bytes themselves are encrypted.
#include "rvl_module.h"

using namespace ravelin;

static bool match_cisco_ipsec_payload(uint32_t len) { return len == 0 || len == 93 || len == 109; }

RVL_SKIP_UNLESS(port_is(d, 10000));
bool match_cisco_ipsec(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 10000)) return false;
    return match_cisco_ipsec_payload(d->payload_len[0]) && match_cisco_ipsec_payload(d->payload_len[1]);
}

static rvl_module_t rvl_cisco_ipsec = {RVL_PROTO_UDP_CISCO_VPN, RVL_CATEGORY_TUNNELLING, "Cisco_VPN_UDP", 8,
                                       match_cisco_ipsec};

void register_cisco_ipsec(RVLModuleMap *mod_map) { register_protocol(&rvl_cisco_ipsec, mod_map); }

// Cisco's SSL VPN client over UDP: both directions open with 16 01 00 00, on
// any port and of any size.
#include "rvl_module.h"

using namespace ravelin;

static bool match_sslvpn(uint32_t payload) { return word_bytes(payload, 0x16, 0x01, 0x00, 0x00); }

RVL_SKIP_UNLESS(leads_with(d, 0x16));
bool match_cisco_sslvpn(rvl_data_t *d, rvl_module_t *) {
    return match_sslvpn(d->payload[0]) && match_sslvpn(d->payload[1]);
}

static rvl_module_t rvl_cisco_sslvpn = {RVL_PROTO_UDP_CISCO_SSLVPN, RVL_CATEGORY_TUNNELLING, "CiscoSSLVPN", 5,
                                        match_cisco_sslvpn};

void register_cisco_sslvpn(RVLModuleMap *mod_map) { register_protocol(&rvl_cisco_sslvpn, mod_map); }

// DHCP: a BOOTP request or reply for Ethernet (hardware type 1, six-byte
// addresses, no relay hops) on any port; DHCPv6 between ports 546 and 547,
// a Solicit answered by an Advertise or not yet answered.
#include "rvl_module.h"

using namespace ravelin;

static bool match_dhcp_v6_ports(const rvl_data_t *d) {
    return (d->client_port == 546 && d->server_port == 547) || (d->server_port == 546 && d->client_port == 547);
}

static bool match_dhcp_v6_solicit(uint32_t payload, uint32_t len) { return len > 51 && byte_of(payload, 0) == 0x01; }
static bool match_dhcp_v6_advert(uint32_t payload, uint32_t len) { return len == 0 || byte_of(payload, 0) == 0x02; }

static bool match_dhcp_v6(const rvl_data_t *d) {
    if (!match_dhcp_v6_ports(d)) return false;
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return (match_dhcp_v6_solicit(p0, l0) && match_dhcp_v6_advert(p1, l1)) ||
           (match_dhcp_v6_solicit(p1, l1) && match_dhcp_v6_advert(p0, l0));
}

RVL_SKIP_UNLESS(leads_with(d, 0x01) || leads_with(d, 0x02) || port_is(d, 546));
bool match_dhcp(rvl_data_t *d, rvl_module_t *) {
    if (match_chars_either(d, 0x01, 0x01, 0x06, 0x00)) return true;
    if (match_chars_either(d, 0x02, 0x01, 0x06, 0x00)) return true;
    return match_dhcp_v6(d);
}

static rvl_module_t rvl_dhcp = {RVL_PROTO_UDP_DHCP, RVL_CATEGORY_SERVICES, "DHCP", 8, match_dhcp};

void register_dhcp(RVLModuleMap *mod_map) { register_protocol(&rvl_dhcp, mod_map); }

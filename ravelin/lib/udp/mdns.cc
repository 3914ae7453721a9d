// Multicast DNS: one-way traffic between two 5353 ports, a query or an
// authoritative response with transaction identifier 0. Nobody answers a
// multicast message on the same flow, so payload both ways is not mDNS.
#include "rvl_module.h"

using namespace ravelin;

static bool between_mdns_ports(const rvl_data_t *d) { return d->server_port == 5353 && d->client_port == 5353; }

static bool match_mdns_message(uint32_t payload) {
    return word_bytes(payload, 0x00, 0x00, 0x84, 0x00) || word_bytes(payload, 0x00, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 5353));
bool match_mdns(rvl_data_t *d, rvl_module_t *) {
    if (!between_mdns_ports(d)) return false;
    if (silent(d, 0) == silent(d, 1)) return false;
    const int sender = silent(d, 0) ? 1 : 0;
    return match_mdns_message(d->payload[sender]);
}

static rvl_module_t rvl_mdns = {RVL_PROTO_UDP_MDNS, RVL_CATEGORY_SERVICES, "mDNS", 20, match_mdns};

void register_mdns(RVLModuleMap *mod_map) { register_protocol(&rvl_mdns, mod_map); }

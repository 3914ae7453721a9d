// IPsec ESP encapsulated in UDP (NAT traversal): anything between two 4500
// ports, or four zero bytes (the non-ESP marker, or silence) both ways with
// 4500 at one end. Tried after nearly every other UDP rule.
#include "rvl_module.h"

using namespace ravelin;

static bool between_nat_t_ports(const rvl_data_t *d) { return d->server_port == 4500 && d->client_port == 4500; }

RVL_SKIP_UNLESS(port_is(d, 4500));
bool match_esp_encap(rvl_data_t *d, rvl_module_t *) {
    if (between_nat_t_ports(d)) return true;
    return port_is(d, 4500) && bytes(d, 0, 0x00, 0x00, 0x00, 0x00) && bytes(d, 1, 0x00, 0x00, 0x00, 0x00);
}

static rvl_module_t rvl_esp_encap = {RVL_PROTO_UDP_ESP, RVL_CATEGORY_TUNNELLING, "ESP_UDP", 200, match_esp_encap};

void register_esp_encap(RVLModuleMap *mod_map) { register_protocol(&rvl_esp_encap, mod_map); }

// SSDP, UPnP discovery over HTTP-shaped datagrams: an M-SEARCH on any port,
// a NOTIFY between two 1900 ports, or an unprompted HTTP answer from port
// 1900 with nothing sent first.
#include "rvl_module.h"

using namespace ravelin;

static bool between_ssdp_ports(const rvl_data_t *d) { return d->server_port == 1900 && d->client_port == 1900; }

RVL_SKIP_UNLESS(leads_with(d, 'M') || leads_with(d, 'N') || leads_with(d, 'H'));
bool match_ssdp(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "M-SE")) return true;
    if (match_str_either(d, "NOTI")) return between_ssdp_ports(d);
    return match_str_either(d, "HTTP") && port_is(d, 1900) && silent(d, 0);
}

static rvl_module_t rvl_ssdp = {RVL_PROTO_UDP_SSDP, RVL_CATEGORY_SERVICES, "SSDP", 5, match_ssdp};

void register_ssdp(RVLModuleMap *mod_map) { register_protocol(&rvl_ssdp, mod_map); }

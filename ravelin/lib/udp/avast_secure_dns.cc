// Avast's secure DNS: its own request (7PYq) answered by its reply (r6fn) on
// port 53 or 443; plain DNS over port 443 is taken to be the same service.
#include "rvl_module.h"

using namespace ravelin;

static bool match_asd_request(uint32_t payload) { return word_is(payload, "7PYq"); }
static bool match_asd_reply(uint32_t payload) { return word_is(payload, "r6fn"); }

RVL_SKIP_UNLESS(port_is(d, 53) || port_is(d, 443));
bool match_avast_secure_dns(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 53) && !port_is(d, 443)) return false;
    if (match_asd_request(d->payload[0]) && match_asd_reply(d->payload[1])) return true;
    if (match_asd_request(d->payload[1]) && match_asd_reply(d->payload[0])) return true;
    if (port_is(d, 443)) return match_dns(d);
    return false;
}

static rvl_module_t rvl_avast_secure_dns = {RVL_PROTO_UDP_AVAST_DNS, RVL_CATEGORY_SERVICES, "AvastSecureDNS", 14,
                                            match_avast_secure_dns};

void register_avast_secure_dns(RVLModuleMap *mod_map) { register_protocol(&rvl_avast_secure_dns, mod_map); }

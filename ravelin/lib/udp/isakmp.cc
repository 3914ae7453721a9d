// ISAKMP / IKE on port 500: both directions open with the same initiator
// cookie (the responder repeats it), or a message with no answer between
// two 500 ports.
#include "rvl_module.h"

using namespace ravelin;

static bool between_ike_ports(const rvl_data_t *d) { return d->server_port == 500 && d->client_port == 500; }

RVL_SKIP_UNLESS(port_is(d, 500));
bool match_isakmp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 500)) return false;
    if (either_silent(d)) return between_ike_ports(d);
    // the words hold the same four wire bytes exactly when they are equal
    if (d->payload[0] != d->payload[1]) return false;
    return d->payload_len[0] > 3 || d->payload_len[1] > 3;
}

static rvl_module_t rvl_isakmp = {RVL_PROTO_UDP_ISAKMP, RVL_CATEGORY_KEY_EXCHANGE, "ISAKMP", 6, match_isakmp};

void register_isakmp(RVLModuleMap *mod_map) { register_protocol(&rvl_isakmp, mod_map); }

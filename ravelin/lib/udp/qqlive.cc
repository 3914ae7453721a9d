// QQLive: each direction is silent or a fe-framed message whose
// little-endian length field counts what follows the first three bytes.
#include "rvl_module.h"

using namespace ravelin;

bool match_qqlive(rvl_data_t *d, rvl_module_t *) {
    // One-sided traffic on the DNS port is a resolver's.
    if (either_silent(d) && port_is(d, 53)) return false;
    return match_qqlive_payload(d->payload[0], d->payload_len[0]) &&
           match_qqlive_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_qqlive = {RVL_PROTO_UDP_QQLIVE, RVL_CATEGORY_P2PTV, "QQLive", 4, match_qqlive};

void register_qqlive(RVLModuleMap *mod_map) { register_protocol(&rvl_qqlive, mod_map); }

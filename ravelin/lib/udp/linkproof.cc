// The link health checks of Radware's LinkProof: a one-way 50-byte datagram
// that starts "link".
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 50) && leads_with(d, 'l'));
bool match_linkproof(rvl_data_t *d, rvl_module_t *) {
    if (both_carry(d)) return false;
    if (!match_str_either(d, "link")) return false;
    return d->payload_len[0] == 50 || d->payload_len[1] == 50;
}

static rvl_module_t rvl_linkproof = {RVL_PROTO_UDP_LINKPROOF, RVL_CATEGORY_MONITORING, "Linkproof", 3,
                                     match_linkproof};

void register_linkproof(RVLModuleMap *mod_map) { register_protocol(&rvl_linkproof, mod_map); }

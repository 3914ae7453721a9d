// Gnutella over UDP, weakly: a 31-byte datagram left unanswered, or one
// answered by a single byte. Sizes only, so every more specific rule of any
// kind has been tried before.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 31));
bool match_gnutella_weak(rvl_data_t *d, rvl_module_t *) {
    if (d->payload_len[0] == 31) return silent(d, 1);
    if (d->payload_len[1] == 31) return d->payload_len[0] == 1;
    return false;
}

static rvl_module_t rvl_gnutella_weak = {RVL_PROTO_UDP_GNUTELLA, RVL_CATEGORY_P2P, "Gnutella_UDP", 220,
                                         match_gnutella_weak};

void register_gnutella_weak(RVLModuleMap *mod_map) { register_protocol(&rvl_gnutella_weak, mod_map); }

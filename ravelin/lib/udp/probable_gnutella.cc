// Gnutella over UDP as a last resort: a lone 35-byte datagram, the size of
// an unanswered query. Only asked once every other rule has declined.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 35));
bool match_probable_gnutella(rvl_data_t *d, rvl_module_t *) {
    if (d->payload_len[0] == 35) return silent(d, 1);
    if (d->payload_len[1] == 35) return silent(d, 0);
    return false;
}

static rvl_module_t rvl_probable_gnutella = {RVL_PROTO_UDP_GNUTELLA, RVL_CATEGORY_P2P, "Gnutella_UDP", 255,
                                             match_probable_gnutella};

void register_probable_gnutella(RVLModuleMap *mod_map) { register_protocol(&rvl_probable_gnutella, mod_map); }

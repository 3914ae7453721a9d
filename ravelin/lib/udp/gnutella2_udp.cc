// Gnutella2 over UDP: every datagram opens with the "GND" packet header, so
// either side's first three bytes suffice.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'G'));
bool match_gnutella2_udp(rvl_data_t *d, rvl_module_t *) { return match_chars_either(d, 'G', 'N', 'D', ANY); }

static rvl_module_t rvl_gnutella2_udp = {RVL_PROTO_UDP_GNUTELLA2, RVL_CATEGORY_P2P, "Gnutella2_UDP", 3,
                                         match_gnutella2_udp};

void register_gnutella2_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_gnutella2_udp, mod_map); }

// Kaspersky's UDP channel on port 2001: the "PI" keep-alive both ways, or KE
// or KS messages, as over TCP.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 2001));
bool match_kaspersky_udp(rvl_data_t *d, rvl_module_t *) { return port_is(d, 2001) && match_kaspersky(d); }

static rvl_module_t rvl_kaspersky = {RVL_PROTO_UDP_KASPERSKY, RVL_CATEGORY_SECURITY, "Kaspersky_UDP", 3,
                                     match_kaspersky_udp};

void register_kaspersky_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_kaspersky, mod_map); }

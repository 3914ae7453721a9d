// Tor: relays speak TLS, and 9001 is the usual relay port.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 9001));
bool match_tor(rvl_data_t *d, rvl_module_t *) { return match_ssl(d) && port_is(d, 9001); }

static rvl_module_t rvl_tor = {RVL_PROTO_TOR, RVL_CATEGORY_TUNNELLING, "TOR", 7, match_tor};

void register_tor(RVLModuleMap *mod_map) { register_protocol(&rvl_tor, mod_map); }

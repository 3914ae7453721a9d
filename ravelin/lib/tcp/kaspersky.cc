// Kaspersky: the security products' own channel on port 443, not TLS: the
// two-byte "PI" keep-alive both ways, or KE or KS messages.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 443));
bool match_kaspersky_tcp(rvl_data_t *d, rvl_module_t *) { return port_is(d, 443) && match_kaspersky(d); }

static rvl_module_t rvl_kaspersky = {RVL_PROTO_KASPERSKY, RVL_CATEGORY_SECURITY, "Kaspersky_TCP", 4,
                                     match_kaspersky_tcp};

void register_kaspersky(RVLModuleMap *mod_map) { register_protocol(&rvl_kaspersky, mod_map); }

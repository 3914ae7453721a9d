// NNTPS: NNTP over TLS, told by a TLS exchange on port 563.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 563));
bool match_nntps(rvl_data_t *d, rvl_module_t *) { return port_is(d, 563) && match_ssl(d); }

static rvl_module_t rvl_nntps = {RVL_PROTO_NNTPS, RVL_CATEGORY_NEWS, "NNTPS", 5, match_nntps};

void register_nntps(RVLModuleMap *mod_map) { register_protocol(&rvl_nntps, mod_map); }

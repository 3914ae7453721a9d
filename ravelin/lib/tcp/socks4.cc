// SOCKS4 has a name and an identifier but no rule: the module is registered
// so that the protocol counts as known, and it never claims a flow.
#include "rvl_module.h"

bool match_socks4(rvl_data_t *, rvl_module_t *) { return false; }

static rvl_module_t rvl_socks4 = {RVL_PROTO_SOCKS4, RVL_CATEGORY_TUNNELLING, "SOCKS4", 5, match_socks4};

void register_socks4(RVLModuleMap *mod_map) { register_protocol(&rvl_socks4, mod_map); }

// IMAPS: IMAP over TLS, told by a TLS exchange on port 993.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 993));
bool match_imaps(rvl_data_t *d, rvl_module_t *) { return port_is(d, 993) && match_ssl(d); }

static rvl_module_t rvl_imaps = {RVL_PROTO_IMAPS, RVL_CATEGORY_MAIL, "IMAPS", 2, match_imaps};

void register_imaps(RVLModuleMap *mod_map) { register_protocol(&rvl_imaps, mod_map); }

// TLS and SSL on any port other than those of HTTPS and secure IMAP, which
// have modules of their own.
#include "rvl_module.h"

using namespace ravelin;

bool match_other_ssl(rvl_data_t *d, rvl_module_t *) {
    return !port_is(d, 993) && !port_is(d, 443) && match_ssl(d);
}

static rvl_module_t rvl_ssl = {RVL_PROTO_SSL, RVL_CATEGORY_ENCRYPT, "SSL/TLS", 100, match_other_ssl};

void register_ssl(RVLModuleMap *mod_map) { register_protocol(&rvl_ssl, mod_map); }

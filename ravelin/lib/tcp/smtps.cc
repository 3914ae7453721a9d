// SMTPS: SMTP wrapped in TLS from the first byte, told by a TLS exchange on
// port 465.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 465));
bool match_smtps(rvl_data_t *d, rvl_module_t *) { return port_is(d, 465) && match_ssl(d); }

static rvl_module_t rvl_smtps = {RVL_PROTO_SMTPS, RVL_CATEGORY_MAIL, "SMTP_Secure", 5, match_smtps};

void register_smtps(RVLModuleMap *mod_map) { register_protocol(&rvl_smtps, mod_map); }

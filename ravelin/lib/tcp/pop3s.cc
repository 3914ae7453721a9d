// POP3S: POP3 over TLS, told by a TLS exchange on port 995.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 995));
bool match_pop3s(rvl_data_t *d, rvl_module_t *) { return port_is(d, 995) && match_ssl(d); }

static rvl_module_t rvl_pop3s = {RVL_PROTO_POP3S, RVL_CATEGORY_MAIL, "POP3S", 2, match_pop3s};

void register_pop3s(RVLModuleMap *mod_map) { register_protocol(&rvl_pop3s, mod_map); }

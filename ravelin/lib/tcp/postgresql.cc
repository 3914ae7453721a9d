// PostgreSQL: the client's startup message begins with its own length as a
// big-endian 32-bit number; the server answers with an authentication request,
// the letter R and a four-byte length whose first byte is zero.
#include "rvl_module.h"

using namespace ravelin;

static bool match_startup_message(uint32_t payload, uint32_t len) { return be32_of(payload) == len; }

static bool match_authentication_request(uint32_t payload, uint32_t) { return word_is(payload, "R\0\0\0"); }

RVL_SKIP_UNLESS(leads_with(d, 'R'));
bool match_postgresql(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_startup_message, match_authentication_request);
}

static rvl_module_t rvl_postgresql = {RVL_PROTO_POSTGRESQL, RVL_CATEGORY_DATABASES, "Postgresql", 4,
                                      match_postgresql};

void register_postgresql(RVLModuleMap *mod_map) { register_protocol(&rvl_postgresql, mod_map); }

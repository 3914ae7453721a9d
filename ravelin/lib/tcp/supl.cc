// SUPL, location assistance for mobile devices, on its port 7275: a 32-byte
// message answered by an 18-byte one, each beginning with its big-endian
// length and protocol version 2.
#include "rvl_module.h"

using namespace ravelin;

static bool match_supl_out(uint32_t payload, uint32_t len) {
    return len == 32 && word_bytes(payload, 0x00, 0x20, 0x02, 0x00);
}

static bool match_supl_in(uint32_t payload, uint32_t len) {
    return len == 18 && word_bytes(payload, 0x00, 0x12, 0x02, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 7275));
bool match_supl(rvl_data_t *d, rvl_module_t *) {
    return port_is(d, 7275) && one_each(d, match_supl_out, match_supl_in);
}

static rvl_module_t rvl_supl = {RVL_PROTO_SUPL, RVL_CATEGORY_LOCATION, "SUPL", 12, match_supl};

void register_supl(RVLModuleMap *mod_map) { register_protocol(&rvl_supl, mod_map); }

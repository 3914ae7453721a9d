// TERA: a 128-byte key message of any content answered by the four bytes
// 01 00 00 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_tera_key(uint32_t, uint32_t len) { return len == 128; }

static bool match_tera_resp(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0x01, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 128));
bool match_tera(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_tera_key, match_tera_resp); }

static rvl_module_t rvl_tera = {RVL_PROTO_TERA, RVL_CATEGORY_GAMING, "Tera", 8, match_tera};

void register_tera(RVLModuleMap *mod_map) { register_protocol(&rvl_tera, mod_map); }

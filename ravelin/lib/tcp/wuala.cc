// Wuala, a cloud storage client: an exchange of two 18-byte messages, one
// beginning fe 08 00 00 and the other fe 18 00 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_wuala_out(uint32_t payload, uint32_t len) {
    return len == 18 && word_bytes(payload, 0xfe, 0x08, 0x00, 0x00);
}

static bool match_wuala_in(uint32_t payload, uint32_t len) {
    return len == 18 && word_bytes(payload, 0xfe, 0x18, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 18));
bool match_wuala(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_wuala_out, match_wuala_in);
}

static rvl_module_t rvl_wuala = {RVL_PROTO_WUALA, RVL_CATEGORY_CLOUD, "Wuala", 6, match_wuala};

void register_wuala(RVLModuleMap *mod_map) { register_protocol(&rvl_wuala, mod_map); }

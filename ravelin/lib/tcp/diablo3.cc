// Diablo III: a 25-byte request and a 66-byte reply, each opening with its
// own size as a big-endian 32-bit number.
#include "rvl_module.h"

using namespace ravelin;

static bool match_diablo_req(uint32_t payload, uint32_t len) {
    return len == 25 && word_bytes(payload, 0x00, 0x00, 0x00, 0x19);
}

static bool match_diablo_resp(uint32_t payload, uint32_t len) {
    return len == 66 && word_bytes(payload, 0x00, 0x00, 0x00, 0x42);
}

RVL_SKIP_UNLESS(length_is(d, 25));
bool match_diablo3(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_diablo_req, match_diablo_resp); }

static rvl_module_t rvl_diablo3 = {RVL_PROTO_DIABLO3, RVL_CATEGORY_GAMING, "Diablo3", 5, match_diablo3};

void register_diablo3(RVLModuleMap *mod_map) { register_protocol(&rvl_diablo3, mod_map); }

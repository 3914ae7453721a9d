// TenSafe, Tencent's anti-cheat service, on the web ports 80 and 8080: a
// 42-byte request 01 00 00 00 answered by a 50-byte one or not yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_tensafe_req(uint32_t payload, uint32_t len) {
    return len == 42 && word_bytes(payload, 0x01, 0x00, 0x00, 0x00);
}

static bool match_tensafe_resp(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 50 && word_bytes(payload, 0x01, 0x00, 0x00, 0x00));
}

RVL_SKIP_UNLESS(port_is(d, 80) || port_is(d, 8080));
bool match_tensafe(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80) && !port_is(d, 8080)) return false;
    return one_each(d, match_tensafe_req, match_tensafe_resp);
}

static rvl_module_t rvl_tensafe = {RVL_PROTO_TENSAFE, RVL_CATEGORY_GAMING, "TenSafe", 70, match_tensafe};

void register_tensafe(RVLModuleMap *mod_map) { register_protocol(&rvl_tensafe, mod_map); }

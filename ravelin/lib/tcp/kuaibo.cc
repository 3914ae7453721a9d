// Kuaibo (QVOD's successor player): requests and responses whose second byte
// is the message's own length, in three request and response pairs told
// apart by the fourth byte (03, 06 or 01).
#include "rvl_module.h"

using namespace ravelin;

static bool match_1c_req(uint32_t payload, uint32_t len) {
    return len == 28 && word_bytes(payload, 0x00, 0x1c, 0x03, 0x03);
}
static bool match_0c_resp(uint32_t payload, uint32_t len) {
    return len == 12 && word_bytes(payload, 0x00, 0x0c, 0x03, 0x03);
}
static bool match_30_req(uint32_t payload, uint32_t len) {
    return len == 48 && word_bytes(payload, 0x00, 0x30, 0x03, 0x06);
}
static bool match_20_resp(uint32_t payload, uint32_t len) {
    return len == 32 && word_bytes(payload, 0x00, 0x20, 0x03, 0x06);
}
static bool match_24_req(uint32_t payload, uint32_t len) {
    return len == 36 && word_bytes(payload, 0x00, 0x24, 0x03, 0x01);
}
static bool match_10_resp(uint32_t payload, uint32_t len) {
    return len == 16 && word_bytes(payload, 0x00, 0x10, 0x03, 0x01);
}

RVL_SKIP_UNLESS(length_is(d, 28) || length_is(d, 48) || length_is(d, 36));
bool match_kuaibo(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_1c_req, match_0c_resp) || one_each(d, match_30_req, match_20_resp) ||
           one_each(d, match_24_req, match_10_resp);
}

static rvl_module_t rvl_kuaibo = {RVL_PROTO_KUAIBO, RVL_CATEGORY_STREAMING, "Kuaibo", 51, match_kuaibo};

void register_kuaibo(RVLModuleMap *mod_map) { register_protocol(&rvl_kuaibo, mod_map); }

// Sina Weibo on port 8080: a request of more than 229 bytes whose
// little-endian first word counts the bytes after it, answered by a 30-byte
// 1a 00 00 00 message or not yet answered.
#include "rvl_module.h"

using namespace ravelin;

static bool match_weibo_req(uint32_t payload, uint32_t len) { return len > 229 && len == le32_of(payload) + 4u; }

static bool match_weibo_resp(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 30 && word_bytes(payload, 0x1a, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 8080));
bool match_weibo(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8080)) return false;
    return one_each(d, match_weibo_req, match_weibo_resp);
}

static rvl_module_t rvl_weibo = {RVL_PROTO_WEIBO, RVL_CATEGORY_CHAT, "Weibo", 15, match_weibo};

void register_weibo(RVLModuleMap *mod_map) { register_protocol(&rvl_weibo, mod_map); }

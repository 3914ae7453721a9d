// KakaoTalk: a request of more than 398 bytes beginning 00 01 00 00,
// answered by a message whose little-endian first word counts the bytes
// after it.
#include "rvl_module.h"

using namespace ravelin;

static bool match_kakao_req(uint32_t payload, uint32_t len) {
    return len > 398 && word_bytes(payload, 0x00, 0x01, 0x00, 0x00);
}

static bool match_kakao_resp(uint32_t payload, uint32_t len) { return len == le32_of(payload) + 4u; }

bool match_kakao(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_kakao_req, match_kakao_resp); }

static rvl_module_t rvl_kakao = {RVL_PROTO_KAKAO, RVL_CATEGORY_CHAT, "Kakao", 43, match_kakao};

void register_kakao(RVLModuleMap *mod_map) { register_protocol(&rvl_kakao, mod_map); }

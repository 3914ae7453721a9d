// Tencent's games: a request (d8 5c) and its reply (d8 5d), each stating its
// own size in the big-endian third and fourth bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_tcg_req(uint32_t payload, uint32_t len) {
    const uint32_t hdrlen = be16_of(payload, 2);
    return hdrlen == len && word_bytes(payload, 0xd8, 0x5c, ANY, ANY);
}

static bool match_tcg_reply(uint32_t payload, uint32_t len) {
    const uint32_t hdrlen = be16_of(payload, 2);
    return hdrlen == len && word_bytes(payload, 0xd8, 0x5d, ANY, ANY);
}

RVL_SKIP_UNLESS(leads_with(d, 0xd8));
bool match_tencent_games(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_tcg_req, match_tcg_reply); }

static rvl_module_t rvl_tencent_games = {RVL_PROTO_TENCENT_GAMES, RVL_CATEGORY_GAMING, "TencentGames", 5,
                                         match_tencent_games};

void register_tencent_games(RVLModuleMap *mod_map) { register_protocol(&rvl_tencent_games, mod_map); }

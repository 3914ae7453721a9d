// Guild Wars 2: the client's request beginning "P /S", 285 to 290 bytes,
// answered by a 35-byte status line beginning "STS/".
#include "rvl_module.h"

using namespace ravelin;

static bool match_gw2_req(uint32_t payload, uint32_t len) {
    return len >= 285 && len <= 290 && word_is(payload, "P /S");
}

static bool match_gw2_resp(uint32_t payload, uint32_t len) { return len == 35 && word_is(payload, "STS/"); }

RVL_SKIP_UNLESS(length_is(d, 35));
bool match_guildwars2(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_gw2_req, match_gw2_resp); }

static rvl_module_t rvl_guildwars2 = {RVL_PROTO_GUILDWARS2, RVL_CATEGORY_GAMING, "GuildWars2", 5, match_guildwars2};

void register_guildwars2(RVLModuleMap *mod_map) { register_protocol(&rvl_guildwars2, mod_map); }

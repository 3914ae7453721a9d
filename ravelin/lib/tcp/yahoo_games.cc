// Yahoo! Games: the client's single zero byte answered by the server's
// 22-byte greeting 81 d3 70 6c.
#include "rvl_module.h"

using namespace ravelin;

// The length carries the decision: a longer message opening with four zero bytes gives the same
// word but is rejected because its length is not 1.
static bool match_yahoo_games_req(uint32_t payload, uint32_t len) {
    return len == 1 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00);
}

static bool match_yahoo_games_resp(uint32_t payload, uint32_t len) {
    return len == 22 && word_bytes(payload, 0x81, 0xd3, 0x70, 0x6c);
}

// Tests the reply's size, which a match cannot lack; keep it equal to the length in
// match_yahoo_games_resp.
RVL_SKIP_UNLESS(length_is(d, 22));
bool match_yahoo_games(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_yahoo_games_req, match_yahoo_games_resp);
}

static rvl_module_t rvl_yahoo_games = {RVL_PROTO_YAHOO_GAMES, RVL_CATEGORY_GAMING, "YahooGames", 4,
                                       match_yahoo_games};

void register_yahoo_games(RVLModuleMap *mod_map) { register_protocol(&rvl_yahoo_games, mod_map); }

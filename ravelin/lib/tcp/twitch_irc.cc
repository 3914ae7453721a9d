// Twitch chat: IRC on Twitch's servers, where the client opens with a
// capability request ("CAP ") and the server's first line comes from
// ":tmi.twitch.tv".
#include "rvl_module.h"

using namespace ravelin;

static bool match_twitch_cap(uint32_t payload, uint32_t) { return word_is(payload, "CAP "); }

static bool match_twitch_tmi(uint32_t payload, uint32_t) { return word_is(payload, ":tmi"); }

RVL_SKIP_UNLESS(leads_with(d, 'C'));
bool match_twitch_irc(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_twitch_cap, match_twitch_tmi); }

static rvl_module_t rvl_twitch_irc = {RVL_PROTO_TWITCH_IRC, RVL_CATEGORY_CHAT, "TwitchIRC", 5, match_twitch_irc};

void register_twitch_irc(RVLModuleMap *mod_map) { register_protocol(&rvl_twitch_irc, mod_map); }

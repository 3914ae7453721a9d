// Twitch chat: IRC on Twitch's servers, where the client opens with a
// capability request ("CAP ") and the server's first line comes from
// ":tmi.twitch.tv".
#include "rvl_module.h"

using namespace ravelin;

static bool match_twitch_cap(uint32_t payload, uint32_t) { return word_is(payload, "CAP "); }

static bool match_twitch_tmi(uint32_t payload, uint32_t) { return word_is(payload, ":tmi"); }

// One direction passes a, the other b, in either assignment.
static bool pair(const rvl_data_t *d, bool (*a)(uint32_t, uint32_t), bool (*b)(uint32_t, uint32_t)) {
    return (a(d->payload[0], d->payload_len[0]) && b(d->payload[1], d->payload_len[1])) ||
           (a(d->payload[1], d->payload_len[1]) && b(d->payload[0], d->payload_len[0]));
}

static bool match_twitch_irc(rvl_data_t *d, rvl_module_t *) { return pair(d, match_twitch_cap, match_twitch_tmi); }

static rvl_module_t rvl_twitch_irc = {RVL_PROTO_TWITCH_IRC, RVL_CATEGORY_CHAT, "TwitchIRC", 5, match_twitch_irc};

void register_twitch_irc(RVLModuleMap *mod_map) { register_protocol(&rvl_twitch_irc, mod_map); }

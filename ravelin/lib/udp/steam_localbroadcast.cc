// Steam's in-home discovery: a 128-byte announcement (00 ff 00 00 or
// f0 ff 00 00) broadcast to port 10007 or 10019, which nobody answers.
#include "rvl_module.h"

using namespace ravelin;

// The ports can be given in either order and one hit is enough: 10019 on one end and 40000 on the
// other passes.
static bool match_steam_ports(uint16_t port_a, uint16_t port_b) {
    return port_a == 10007 || port_b == 10007 || port_a == 10019 || port_b == 10019;
}

static bool match_steam_request(uint32_t payload, uint32_t len) {
    if (len != 128) return false;
    return word_bytes(payload, 0x00, 0xff, 0x00, 0x00) || word_bytes(payload, 0xf0, 0xff, 0x00, 0x00);
}

// Silence is the one reply that passes, so the payload word is left unnamed and just the length is
// read. Two 128-byte announcements facing each other therefore fail.
static bool match_steam_reply(uint32_t, uint32_t len) { return len == 0; }

RVL_SKIP_UNLESS(length_is(d, 128));
bool match_steam_localbroadcast(rvl_data_t *d, rvl_module_t *) {
    if (!match_steam_ports(d->server_port, d->client_port)) return false;
    // The announcement is tried in direction 0, then in direction 1, so either side may be the
    // sender.
    if (match_steam_request(d->payload[0], d->payload_len[0]) && match_steam_reply(d->payload[1], d->payload_len[1]))
        return true;
    return match_steam_request(d->payload[1], d->payload_len[1]) &&
           match_steam_reply(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_steam_localbroadcast = {RVL_PROTO_UDP_STEAM_LOCALBROADCAST, RVL_CATEGORY_BROADCAST,
                                                "SteamLocalBroadcast", 16, match_steam_localbroadcast};

void register_steam_localbroadcast(RVLModuleMap *mod_map) { register_protocol(&rvl_steam_localbroadcast, mod_map); }

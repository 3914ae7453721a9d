// Minecraft: a server-list ping (the byte fe, or f3 01) answered by a kick
// message carrying the server's status text, on any port; on the game port
// 25565 also the login handshake of 10 to 25 bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_mc_server_ping(uint32_t payload, uint32_t len) {
    return (len == 1 && word_bytes(payload, 0xfe, 0x00, 0x00, 0x00)) ||
           (len == 2 && word_bytes(payload, 0xf3, 0x01, 0x00, 0x00));
}

// Packet ff with a big-endian string length that the segment can hold.
static bool match_mc_kick(uint32_t payload, uint32_t len) {
    if (!word_bytes(payload, 0xff, ANY, ANY, 0x00)) return false;
    const uint32_t str_len = be16_of(payload, 1);
    return str_len < len;
}

static bool match_mc_handshake(uint32_t payload, uint32_t len) {
    if (len < 10 || len > 25) return false;
    return word_bytes(payload, 0x13, 0x00, 0x2f, ANY) || word_bytes(payload, 0x18, 0x00, 0x2f, ANY);
}

RVL_SKIP_UNLESS(leads_with(d, 0xfe) || leads_with(d, 0xf3) || port_is(d, 25565));
bool match_minecraft(rvl_data_t *d, rvl_module_t *) {
    if (match_mc_server_ping(d->payload[0], d->payload_len[0]) && match_mc_kick(d->payload[1], d->payload_len[1]))
        return true;
    if (match_mc_server_ping(d->payload[1], d->payload_len[1]) && match_mc_kick(d->payload[0], d->payload_len[0]))
        return true;
    if (!port_is(d, 25565)) return false;
    return match_mc_handshake(d->payload[0], d->payload_len[0]) || match_mc_handshake(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_minecraft = {RVL_PROTO_MINECRAFT, RVL_CATEGORY_GAMING, "Minecraft", 5, match_minecraft};

void register_minecraft(RVLModuleMap *mod_map) { register_protocol(&rvl_minecraft, mod_map); }

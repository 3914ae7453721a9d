// Steam's UDP traffic: a server query answered by a connectionless
// ff ff ff ff message, the 25-byte connectionless query itself, or the
// 39 18 request with its 3a 18 answer.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

// the character 1, byte ff, then "0."
static constexpr Pattern version_query = Pattern::of('1', 0xff, '0', '.');

static bool match_39_request(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0x39, 0x18, 0x00, 0x00);
}

static bool match_3a_response(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 8 && word_bytes(payload, 0x3a, 0x18, 0x00, 0x00));
}

static bool match_oob_25(uint32_t payload, uint32_t len) { return len == 25 && word_is(payload, oob); }

static bool match_oob_or_empty(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, oob); }

RVL_SKIP_UNLESS(leads_with(d, 0xff) || leads_with(d, 0x39));
bool match_steam_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, version_query) && match_str_either(d, oob)) return true;
    if (match_oob_25(d->payload[0], d->payload_len[0]) && match_oob_or_empty(d->payload[1], d->payload_len[1]))
        return true;
    if (match_oob_25(d->payload[1], d->payload_len[1]) && match_oob_or_empty(d->payload[0], d->payload_len[0]))
        return true;
    if (match_39_request(d->payload[0], d->payload_len[0]) && match_3a_response(d->payload[1], d->payload_len[1]))
        return true;
    return match_39_request(d->payload[1], d->payload_len[1]) && match_3a_response(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_steam_udp = {RVL_PROTO_UDP_STEAM, RVL_CATEGORY_GAMING, "Steam_UDP", 4, match_steam_udp};

void register_steam_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_steam_udp, mod_map); }

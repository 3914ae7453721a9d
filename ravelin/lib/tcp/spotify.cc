// Spotify's access-point protocol on 4070, 80 or 443: a version 2 hello
// (00 02 01) whose fourth byte counts its length beyond 256, answered by a
// long segment; or a version 4 hello answered by a message whose first four
// bytes give its length. An unanswered hello counts.
#include "rvl_module.h"

using namespace ravelin;

static bool match_spotify_port(const rvl_data_t *d) {
    return port_is(d, 4070) || port_is(d, 80) || port_is(d, 443);
}

static bool match_spotify_02_req(uint32_t payload, uint32_t len) {
    const uint32_t len_field = byte_of(payload, 3);
    return word_bytes(payload, 0x00, 0x02, 0x01, ANY) && len == 256 + len_field;
}

static bool match_spotify_02_resp(uint32_t payload, uint32_t len) {
    return len == 0 || (len > 511 && byte_of(payload, 0) == 0x00);
}

static bool match_spotify_04_req(uint32_t payload) { return word_bytes(payload, 0x00, 0x04, 0x00, 0x00); }

static bool match_spotify_04_resp(uint32_t payload, uint32_t len) { return len == 0 || len == be32_of(payload); }

RVL_SKIP_UNLESS(port_is(d, 4070) || port_is(d, 80) || port_is(d, 443));
bool match_spotify(rvl_data_t *d, rvl_module_t *) {
    if (!match_spotify_port(d)) return false;
    if (match_spotify_02_req(d->payload[0], d->payload_len[0]) &&
        match_spotify_02_resp(d->payload[1], d->payload_len[1]))
        return true;
    if (match_spotify_02_req(d->payload[1], d->payload_len[1]) &&
        match_spotify_02_resp(d->payload[0], d->payload_len[0]))
        return true;
    if (match_spotify_04_req(d->payload[0]) && match_spotify_04_resp(d->payload[1], d->payload_len[1])) return true;
    return match_spotify_04_req(d->payload[1]) && match_spotify_04_resp(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_spotify = {RVL_PROTO_SPOTIFY, RVL_CATEGORY_STREAMING, "Spotify", 7, match_spotify};

void register_spotify(RVLModuleMap *mod_map) { register_protocol(&rvl_spotify, mod_map); }

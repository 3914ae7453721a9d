// BitTorrent over UDP beyond the bencoded messages: Vuze's own DHT (replies
// opening 00 00 04 with an action code, requests with the top bit set and
// sizes in use), the XBT tracker's 00 00 04 17 exchange, and two recurring
// size patterns of clients that are not otherwise told apart.
#include "rvl_module.h"

using namespace ravelin;

// Zero heads with one silent side and a size of 14 or 18.
static bool match_unknown_btudp(const rvl_data_t *d) {
    if (!either_silent(d)) return false;
    if (!match_str_both(d, "", "")) return false;
    return d->payload_len[0] == 14 || d->payload_len[1] == 14 || d->payload_len[0] == 18 ||
           d->payload_len[1] == 18;
}

static bool top_bit_set(uint32_t payload) { return (byte_of(payload, 0) & 0x80) != 0; }

static bool vuze_request_size(uint32_t len) { return len == 42 || len == 51 || len == 63 || len == 65 || len == 71; }

// 00 00 04 then the reply's action code.
static bool match_vuze_dht_reply(uint32_t payload) {
    if (!word_bytes(payload, 0x00, 0x00, 0x04, ANY)) return false;
    const uint8_t action = byte_of(payload, 3);
    return action == 0x01 || action == 0x03 || action == 0x05 || action == 0x07 || action == 0x08;
}

// A request: its connection identifier has the top bit set, and it has one of
// the request sizes. Against a reply either of the two suffices.
static bool match_vuze_dht_request(uint32_t payload, uint32_t len, bool check_msb) {
    if (len <= 3) return false;
    if (check_msb) return top_bit_set(payload) && vuze_request_size(len);
    return top_bit_set(payload) || vuze_request_size(len);
}

static bool match_vuze_big(uint32_t payload, uint32_t len, uint32_t size) { return len == size && top_bit_set(payload); }

// A 90-byte request against silence or a 79-byte one.
static bool match_vuze_dht_alt(const rvl_data_t *d) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_vuze_big(p0, l0, 90) && (l1 == 0 || match_vuze_big(p1, l1, 79))) return true;
    return match_vuze_big(p1, l1, 90) && (l0 == 0 || match_vuze_big(p0, l0, 79));
}

static bool match_vuze_dht(const rvl_data_t *d) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];

    if (match_vuze_dht_reply(p0)) {
        if (l1 == 0 || match_vuze_dht_request(p1, l1, false) || match_vuze_dht_reply(p1)) return true;
    } else if (match_vuze_dht_reply(p1)) {
        if (l0 == 0 || match_vuze_dht_request(p0, l0, false)) return true;
    }

    if (word_is(p0, "") && match_vuze_dht_request(p1, l1, true)) return true;
    if (word_is(p1, "") && match_vuze_dht_request(p0, l0, true)) return true;
    if (match_vuze_dht_request(p0, l0, true) && match_vuze_dht_request(p1, l1, true)) return true;

    return match_vuze_dht_alt(d);
}

// 16-byte messages, one headed 00 00 04 17, against silence or an all-zero head.
static bool match_xbt_tracker(const rvl_data_t *d) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (l0 != 0 && l0 != 16) return false;
    if (l1 != 0 && l1 != 16) return false;
    if (!match_chars_either(d, 0x00, 0x00, 0x04, 0x17)) return false;
    if (either_silent(d)) return true;
    return l0 == 16 && l1 == 16 && match_chars_either(d, 0x00, 0x00, 0x00, 0x00);
}

// The same non-zero head both ways in 33-byte datagrams.
static bool match_unknown_dht(const rvl_data_t *d) {
    if (word_is(d->payload[0], "") || d->payload[0] != d->payload[1]) return false;
    return d->payload_len[0] == 33 && d->payload_len[1] == 33;
}

bool match_dht_other(rvl_data_t *d, rvl_module_t *) {
    if (match_unknown_btudp(d)) return true;
    if (match_vuze_dht(d)) return true;
    if (match_xbt_tracker(d)) return true;
    return match_unknown_dht(d);
}

static rvl_module_t rvl_dht_other = {RVL_PROTO_UDP_BTDHT, RVL_CATEGORY_P2P, "BitTorrent_UDP", 12, match_dht_other};

void register_dht_other(RVLModuleMap *mod_map) { register_protocol(&rvl_dht_other, mod_map); }

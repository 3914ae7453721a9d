// BitTorrent over UDP: bencoded distributed-hash-table messages (a dictionary
// whose first key is short), micro transport (uTP) packets of their usual
// sizes with sequence numbers that agree, a BT-S search, and the action codes
// and sizes of a UDP tracker's scrape and announce replies.
#include "rvl_module.h"

using namespace ravelin;

// "d1:a", "d1:e", "d1:r": a dictionary whose first key is a one-letter key.
static bool match_dict_one_letter(uint32_t payload, char key) { return word_bytes(payload, 'd', '1', ':', key); }
// "d1" any ":": a dictionary whose first key has ten to nineteen characters.
static bool match_dict_long_key(uint32_t payload) { return word_bytes(payload, 'd', '1', ANY, ':'); }

static bool match_dict_query(uint32_t payload, uint32_t) {
    for (char key : {'a', 'e', 'q', 'r', 't'})
        if (match_dict_one_letter(payload, key)) return true;
    return match_dict_long_key(payload);
}

static bool match_dict_reply(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    for (char key : {'a', 'e', 'r'})
        if (match_dict_one_letter(payload, key)) return true;
    if (match_dict_long_key(payload)) return true;
    if (word_is(payload, "d2:i")) return true;
    return len == 23 || len == 33;
}

// A uTP header opens with its type (high nibble) and version 1, then the
// extension byte.
static bool match_utp_head(uint32_t payload, uint8_t type_ver, uint8_t extension) {
    return word_bytes(payload, type_ver, extension, ANY, ANY);
}

static bool match_utp_query(uint32_t payload, uint32_t len) {
    if (match_utp_head(payload, 0x01, 0x00)) return true;
    if (len == 20)
        for (uint8_t t : {0x11, 0x21, 0x31, 0x41})
            if (match_utp_head(payload, t, 0x00)) return true;
    if (len == 30)
        for (uint8_t t : {0x21, 0x31, 0x41})
            if (match_utp_head(payload, t, 0x02)) return true;
    return false;
}

static bool match_utp_reply(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 20)
        for (uint8_t t : {0x11, 0x21, 0x31, 0x41})
            if (match_utp_head(payload, t, 0x00)) return true;
    if (match_utp_head(payload, 0x21, 0x01)) return len == 23 || len == 26;
    if (match_utp_head(payload, 0x21, 0x02)) return len == 30 || len == 33;
    if (match_utp_head(payload, 0x31, 0x02)) return len == 30;
    if (match_utp_head(payload, 0x41, 0x02)) return len == 30 || len == 33;
    return false;
}

// A data packet (01 00) must be answered under its own sequence number or the
// next one, either way round.
static bool num_seq_match(uint32_t query, uint32_t resp) {
    if (!match_utp_head(query, 0x01, 0x00)) return true;
    const int q = be16_of(query, 2), r = be16_of(resp, 2);
    return q == r || q - r == 1 || r - q == 1;
}

static bool match_bt_search(uint32_t payload, uint32_t) { return word_is(payload, "BT-S"); }

static bool match_opentracker_X6(uint32_t, uint32_t len) { return len > 35 && len % 10 == 6; }
static bool match_opentracker_02(uint32_t payload, uint32_t) { return word_bytes(payload, 0x00, 0x00, 0x00, 0x02); }
static bool match_opentracker_98(uint32_t, uint32_t len) { return len == 98 || len == 109; }
static bool match_opentracker_01(uint32_t payload, uint32_t) { return word_bytes(payload, 0x00, 0x00, 0x00, 0x01); }

bool match_dht_dict(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];

    if (match_dict_query(p0, l0) && (match_dict_reply(p1, l1) || match_utp_reply(p1, l1) || match_utp_query(p1, l1)))
        return true;
    if (match_dict_query(p1, l1) && (match_dict_reply(p0, l0) || match_utp_reply(p0, l0) || match_utp_query(p0, l0)))
        return true;

    if (match_utp_query(p0, l0)) {
        if (!num_seq_match(p0, p1)) return false;
        if (match_utp_reply(p1, l1) || match_dict_reply(p1, l1)) return true;
    }
    if (match_utp_query(p1, l1)) {
        if (!num_seq_match(p1, p0)) return false;
        if (match_utp_reply(p0, l0) || match_dict_reply(p0, l0)) return true;
    }

    if (match_bt_search(p0, l0) && l1 == 0) return true;
    if (match_bt_search(p1, l1) && l0 == 0) return true;

    if (match_opentracker_X6(p0, l0) && match_opentracker_02(p1, l1)) return true;
    if (match_opentracker_X6(p1, l1) && match_opentracker_02(p0, l0)) return true;

    if (match_opentracker_98(p0, l0) && match_opentracker_01(p1, l1)) return true;
    return match_opentracker_98(p1, l1) && match_opentracker_01(p0, l0);
}

static rvl_module_t rvl_dht_dict = {RVL_PROTO_UDP_BTDHT, RVL_CATEGORY_P2P, "BitTorrent_UDP", 6, match_dht_dict};

void register_dht_dict(RVLModuleMap *mod_map) { register_protocol(&rvl_dht_dict, mod_map); }

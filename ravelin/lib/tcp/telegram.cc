// Telegram's MTProto over TCP. In the abridged transport the client's first
// byte is ef and a length byte counts its 4-byte words; the server's reply
// counts its own words in its first byte. In the full transport a 105-byte
// query meets a reply whose big-endian first word counts its words; and
// one fixed exchange of 96 and 52 bytes is recognised by its sizes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_abridged_telegram_query(uint32_t payload, uint32_t len) {
    return byte_of(payload, 0) == 0xef && len == 4u * (byte_of(payload, 1) & 0x7fu) + 2u;
}

static bool match_abridged_telegram_resp(uint32_t payload, uint32_t len) {
    if (len == 4 && (byte_of(payload, 0) & 0x80)) return true;
    if (byte_of(payload, 0) == 0x7f && byte_of(payload, 3) == 0x00) return true;
    return len == 4u * byte_of(payload, 0) + 1u;
}

static bool match_telegram_query(uint32_t, uint32_t len) { return len == 105; }

// The head counts words up to 2^32: its length is computed in 64 bits, so
// that a head of 40 00 00 0a states 2^32 + 41 bytes, not 41.
static bool match_telegram_resp(uint32_t payload, uint32_t len) {
    return uint64_t{len} == 4 * uint64_t{be32_of(payload)} + 1;
}

static bool match_telegram_96(uint32_t payload, uint32_t len) {
    return len == 96 && word_bytes(payload, 0x60, 0x00, 0x00, 0x00);
}

static bool match_telegram_52(uint32_t payload, uint32_t len) {
    return len == 52 && word_bytes(payload, 0x34, 0x00, 0x00, 0x00);
}

bool match_telegram(rvl_data_t *d, rvl_module_t *) {
    if (one_each(d, match_abridged_telegram_query, match_abridged_telegram_resp)) return true;
    if (one_each(d, match_telegram_query, match_telegram_resp)) return true;
    return one_each(d, match_telegram_96, match_telegram_52);
}

static rvl_module_t rvl_telegram = {RVL_PROTO_TELEGRAM, RVL_CATEGORY_CHAT, "TelegramMessenger", 10,
                                    match_telegram};

void register_telegram(RVLModuleMap *mod_map) { register_protocol(&rvl_telegram, mod_map); }

// WeChat: on the web ports only. Its short binary frames begin with a
// big-endian length that the first segment fills exactly (16 against 16 or
// 18, 21 against 25); its long-link frames begin ab 00 and pair a request of
// a characteristic size with a 41-byte reply or with another long frame.
#include "rvl_module.h"

using namespace ravelin;

static bool match_wc_frame(uint32_t payload, uint32_t len, uint8_t size) {
    return word_bytes(payload, 0x00, 0x00, 0x00, size) && len == size;
}

// The first direction's frame, then the second's.
static bool match_wc_pair(uint32_t p1, uint32_t l1, uint32_t p2, uint32_t l2) {
    if (match_wc_frame(p1, l1, 0x10) && (match_wc_frame(p2, l2, 0x10) || match_wc_frame(p2, l2, 0x12)))
        return true;
    return match_wc_frame(p1, l1, 0x15) && match_wc_frame(p2, l2, 0x19);
}

static bool match_wc_ab_request(uint32_t payload, uint32_t len) {
    if (word_bytes(payload, 0xab, 0x00, 0x00, 0x00) && len <= 255) return true;
    return word_bytes(payload, 0xab, 0x00, 0x00, 0x01);
}

static bool match_wc_ab_reply(uint32_t payload, uint32_t len) {
    return word_bytes(payload, 0xab, 0x00, 0x00, 0x00) && len == 41;
}

static bool match_wc_ab_big01(uint32_t payload, uint32_t len) {
    if (word_bytes(payload, 0xab, 0x00, 0x00, 0x00) && len >= 100 && len <= 255) return true;
    return word_bytes(payload, 0xab, 0x00, 0x00, 0x01) && len >= 256;
}

static bool match_wc_ab_big02(uint32_t payload, uint32_t len) {
    return len >= 256 && word_bytes(payload, 0xab, 0x00, ANY, ANY);
}

RVL_SKIP_UNLESS(port_is(d, 80) || port_is(d, 8080) || port_is(d, 443));
bool match_wechat(rvl_data_t *d, rvl_module_t *) {
    const bool valid_port = port_is(d, 80) || port_is(d, 8080) || port_is(d, 443);
    if (!valid_port) return false;
    if (match_wc_pair(d->payload[0], d->payload_len[0], d->payload[1], d->payload_len[1])) return true;
    if (match_wc_pair(d->payload[1], d->payload_len[1], d->payload[0], d->payload_len[0])) return true;
    if (one_each(d, match_wc_ab_request, match_wc_ab_reply)) return true;
    return one_each(d, match_wc_ab_big01, match_wc_ab_big02);
}

static rvl_module_t rvl_wechat = {RVL_PROTO_WECHAT, RVL_CATEGORY_CHAT, "WeChat", 10, match_wechat};

void register_wechat(RVLModuleMap *mod_map) { register_protocol(&rvl_wechat, mod_map); }

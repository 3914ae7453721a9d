// WeChat over UDP: its heartbeats (d1 0a, then a type byte and 0a) going up
// and coming down; or the call set-up exchanges of its voice channel, told
// apart by their first byte and packet sizes.
#include "rvl_module.h"

using namespace ravelin;

// The length is left unnamed because only the four head bytes count; the parameter keeps the
// signature the same as that of the voice matchers, which one_each also takes.
static bool match_wechat_uplink_hb(uint32_t payload, uint32_t) {
    static constexpr Pattern beats[] = {Pattern::of(0xd1, 0x0a, 0x2c, 0x0a), Pattern::of(0xd1, 0x0a, 0x2d, 0x0a),
                                        Pattern::of(0xd1, 0x0a, 0x2e, 0x0a), Pattern::of(0xd1, 0x0a, 0x1d, 0x0a),
                                        Pattern::of(0xd1, 0x0a, 0x1e, 0x0a)};
    for (const Pattern &b : beats)
        if (word_is(payload, b)) return true;
    return false;
}

// Type 2d stands in this list and in the uplink one, so d1 0a 2d 0a satisfies both matchers.
static bool match_wechat_downlink_hb(uint32_t payload, uint32_t) {
    static constexpr Pattern beats[] = {Pattern::of(0xd1, 0x0a, 0x2b, 0x0a), Pattern::of(0xd1, 0x0a, 0x2a, 0x0a),
                                        Pattern::of(0xd1, 0x0a, 0x2d, 0x0a), Pattern::of(0xd1, 0x0a, 0x29, 0x0a)};
    for (const Pattern &b : beats)
        if (word_is(payload, b)) return true;
    return false;
}

// The only matcher here that accepts an empty direction, so a 96-byte packet opening a3 needs no
// answer.
static bool match_wechat_voip_a396(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 96 && byte_of(payload, 0) == 0xa3);
}

static bool match_wechat_voip_d6200(uint32_t payload, uint32_t len) {
    return len == 200 && byte_of(payload, 0) == 0xd6;
}

// Shares its first byte d5 with match_wechat_voip_d5104, so only the length tells the two sides
// apart: 89 or 91 bytes here against 104 there.
static bool match_wechat_voip_d591(uint32_t payload, uint32_t len) {
    return (len == 89 || len == 91) && byte_of(payload, 0) == 0xd5;
}

static bool match_wechat_voip_d5104(uint32_t payload, uint32_t len) {
    return len == 104 && byte_of(payload, 0) == 0xd5;
}

static bool match_wechat_voip_a192(uint32_t payload, uint32_t len) {
    return len == 92 && word_bytes(payload, 0xa1, 0x08, ANY, ANY);
}

static bool match_wechat_voip_a175(uint32_t payload, uint32_t len) {
    return len == 75 && word_bytes(payload, 0xa1, 0x08, ANY, ANY);
}

bool match_wechat_udp(rvl_data_t *d, rvl_module_t *) {
    if (one_each(d, match_wechat_uplink_hb, match_wechat_downlink_hb)) return true;
    // The same matcher serves both sides, so the a3 packet may come from either one, or from both.
    if (one_each(d, match_wechat_voip_a396, match_wechat_voip_a396)) return true;
    if (one_each(d, match_wechat_voip_d6200, match_wechat_voip_d6200)) return true;
    if (one_each(d, match_wechat_voip_d591, match_wechat_voip_d5104)) return true;
    // Both sides open a1 08 and must differ in size: 92 bytes against 75 matches, 92 against 92
    // does not.
    return one_each(d, match_wechat_voip_a192, match_wechat_voip_a175);
}

static rvl_module_t rvl_wechat_udp = {RVL_PROTO_UDP_WECHAT, RVL_CATEGORY_CHAT, "WeChat_UDP", 20, match_wechat_udp};

void register_wechat_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_wechat_udp, mod_map); }

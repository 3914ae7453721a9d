// Xunlei (Thunder), a download accelerator's peer protocol: messages whose
// first byte is a small command code followed by three zero bytes, in pairs
// of codes, or alone with the first-segment size that command has.
#include "rvl_module.h"

using namespace ravelin;

// Codes 44 and 42 are interchangeable as the partner of a 3e message; no length is checked on this
// side or in match_shuijing_3e.
static bool match_shuijing_44(uint32_t payload) {
    return word_bytes(payload, 0x44, 0x00, 0x00, 0x00) || word_bytes(payload, 0x42, 0x00, 0x00, 0x00);
}

static bool match_shuijing_3e(uint32_t payload) { return word_bytes(payload, 0x3e, 0x00, 0x00, 0x00); }

// Same code as match_shuijing_3e, but tied to 132 bytes because its partner here is the 51-byte 36
// message.
static bool match_xunlei_3e(uint32_t payload, uint32_t len) {
    return len == 132 && word_bytes(payload, 0x3e, 0x00, 0x00, 0x00);
}

static bool match_xunlei_36(uint32_t payload, uint32_t len) {
    return len == 51 && word_bytes(payload, 0x36, 0x00, 0x00, 0x00);
}

// One direction carried len bytes and the other nothing.
static bool lone_segment_of(const rvl_data_t *d, uint32_t len) {
    return (d->payload_len[0] == len && d->payload_len[1] == 0) ||
           (d->payload_len[1] == len && d->payload_len[0] == 0);
}

// Lists the leading byte of each command used in the rules below; a rule for a new code needs its
// byte added here as well.
RVL_SKIP_UNLESS(leads_with(d, 0x29) || leads_with(d, 0x36) || leads_with(d, 0x33) || leads_with(d, 0x44) || leads_with(d, 0x42) || leads_with(d, 0x3e));
bool match_xunlei(rvl_data_t *d, rvl_module_t *) {
    const Pattern cmd_29 = Pattern::of(0x29, 0x00, 0x00, 0x00);
    const Pattern cmd_33 = Pattern::of(0x33, 0x00, 0x00, 0x00);
    const Pattern cmd_36 = Pattern::of(0x36, 0x00, 0x00, 0x00);

    if (match_str_both(d, cmd_29, cmd_29)) return true;
    if (match_str_both(d, cmd_36, cmd_33)) return true;
    if (match_str_both(d, cmd_36, cmd_36)) return true;
    // lone_segment_of looks only at sizes and match_str_either supplies the command code. With a
    // 33 message, lengths 87 and 0 pass in either order, while 87 and 1 do not.
    if (match_str_either(d, cmd_33) && lone_segment_of(d, 87)) return true;
    if (match_str_either(d, cmd_36) && lone_segment_of(d, 71)) return true;
    // Unlike 33 and 36, a 29 message with a silent side is accepted at whatever size it has.
    if (match_str_either(d, cmd_29) && either_silent(d)) return true;
    if (match_shuijing_44(d->payload[0]) && match_shuijing_3e(d->payload[1])) return true;
    if (match_shuijing_44(d->payload[1]) && match_shuijing_3e(d->payload[0])) return true;
    // Both sizes must hold at once: 3e with 132 bytes against 36 with 51 matches, but 3e with 131
    // bytes against the same 36 falls through to false.
    if (match_xunlei_3e(d->payload[0], d->payload_len[0]) && match_xunlei_36(d->payload[1], d->payload_len[1]))
        return true;
    return match_xunlei_3e(d->payload[1], d->payload_len[1]) && match_xunlei_36(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_xunlei = {RVL_PROTO_XUNLEI, RVL_CATEGORY_P2P, "Xunlei", 3, match_xunlei};

void register_xunlei(RVLModuleMap *mod_map) { register_protocol(&rvl_xunlei, mod_map); }

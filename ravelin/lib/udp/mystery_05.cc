// Unidentified 05 traffic: a 6-byte 05 03 ff ff message, sent both ways or
// answered by an 8-byte 05 00 00 message (or not answered).
#include "rvl_module.h"

using namespace ravelin;

// Recognises a flow by one 6-byte message in either direction, then judges the opposite direction
// by what may accompany it. Size and leading bytes are tested together, so the right bytes at
// another size do not count.
static bool match_05_ffff(uint32_t payload, uint32_t len) {
    return len == 6 && word_bytes(payload, 0x05, 0x03, 0xff, 0xff);
}

// An empty direction passes, but the caller has already found the 6-byte message opposite, so a
// flow empty both ways fails.
static bool match_05_reply(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 8 && word_bytes(payload, 0x05, 0x00, 0x00, ANY);
}

static bool match_05_answer(uint32_t payload, uint32_t len) {
    return match_05_ffff(payload, len) || match_05_reply(payload, len);
}

RVL_SKIP_UNLESS(length_is(d, 6));
bool match_mystery_05(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_05_ffff(p0, l0) && match_05_answer(p1, l1)) return true;
    return match_05_ffff(p1, l1) && match_05_answer(p0, l0);
}

static rvl_module_t rvl_mystery_05 = {RVL_PROTO_UDP_MYSTERY_05, RVL_CATEGORY_NO_CATEGORY, "Mystery_05", 250,
                                      match_mystery_05};

void register_mystery_05(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_05, mod_map); }

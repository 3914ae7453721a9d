// Trackmania: messages open with a little-endian 32-bit count of the bytes
// after it. On the game port 3450 the hello 23 00 00 00 answered by 13 00 00
// 00, or the 39-byte hello alone; on any port a framed 1c 00 00 00 exchange.
#include "rvl_module.h"

using namespace ravelin;

// The head, read little-endian, counts the rest of the segment. Compared as
// len - 4 behind len > 4, so nothing wraps.
static bool counts_the_rest(uint32_t payload, uint32_t len) { return len > 4 && le32_of(payload) == len - 4; }

static bool both_count_the_rest(const rvl_data_t *d) {
    return counts_the_rest(d->payload[0], d->payload_len[0]) && counts_the_rest(d->payload[1], d->payload_len[1]);
}

static bool lengths_39_and_0(const rvl_data_t *d) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return (l0 == 39 && l1 == 0) || (l0 == 0 && l1 == 39);
}

static const Pattern hello = Pattern::of(0x23, 0x00, 0x00, 0x00);

static bool match_trackmania_3450(const rvl_data_t *d) {
    if (!port_is(d, 3450)) return false;
    if (match_str_both(d, hello, Pattern::of(0x13, 0x00, 0x00, 0x00))) return both_count_the_rest(d);
    return match_str_either(d, hello) && lengths_39_and_0(d);
}

static bool match_trackmania_2350(const rvl_data_t *d) {
    return both_count_the_rest(d) && match_chars_either(d, 0x1c, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(leads_with(d, 0x23) || leads_with(d, 0x1c));
bool match_trackmania(rvl_data_t *d, rvl_module_t *) {
    return match_trackmania_3450(d) || match_trackmania_2350(d);
}

static rvl_module_t rvl_trackmania = {RVL_PROTO_TRACKMANIA, RVL_CATEGORY_GAMING, "Trackmania", 3, match_trackmania};

void register_trackmania(RVLModuleMap *mod_map) { register_protocol(&rvl_trackmania, mod_map); }

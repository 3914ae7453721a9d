// Steam over TCP: one side sends the four bytes 01 00 00 00, and a side opens
// with three zero bytes; the first segments are 4 bytes against 1 or 5.
#include "rvl_module.h"

using namespace ravelin;

static bool lengths_4_and(const rvl_data_t *d, uint32_t other) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return (l0 == 4 && l1 == other) || (l1 == 4 && l0 == other);
}

RVL_SKIP_UNLESS(length_is(d, 4) && leads_with(d, 0x01));
bool match_steam(rvl_data_t *d, rvl_module_t *) {
    if (!match_str_either(d, Pattern::of(0x01, 0x00, 0x00, 0x00))) return false;
    if (!match_chars_either(d, 0x00, 0x00, 0x00, ANY)) return false;
    return lengths_4_and(d, 1) || lengths_4_and(d, 5);
}

static rvl_module_t rvl_steam = {RVL_PROTO_STEAM, RVL_CATEGORY_GAMING, "Steam_TCP", 4, match_steam};

void register_steam(RVLModuleMap *mod_map) { register_protocol(&rvl_steam, mod_map); }

// Warcraft III on Battle.net: every message starts with the class byte f7, so
// both sides must begin with it, and one side's first message is a known one:
// f7 37 12 00, or f7 1e with a zero fourth byte.
#include "rvl_module.h"

using namespace ravelin;

static bool first_byte_f7(uint32_t payload) { return byte_of(payload, 0) == 0xf7; }

RVL_SKIP_UNLESS(leads_with(d, 0xf7));
bool match_warcraft3(rvl_data_t *d, rvl_module_t *) {
    if (!first_byte_f7(d->payload[0]) || !first_byte_f7(d->payload[1])) return false;
    if (match_chars_either(d, 0xf7, 0x37, 0x12, 0x00)) return true;
    return match_chars_either(d, 0xf7, 0x1e, ANY, 0x00);
}

static rvl_module_t rvl_warcraft3 = {RVL_PROTO_WARCRAFT3, RVL_CATEGORY_GAMING, "Warcraft3", 5, match_warcraft3};

void register_warcraft3(RVLModuleMap *mod_map) { register_protocol(&rvl_warcraft3, mod_map); }

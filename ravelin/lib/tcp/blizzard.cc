// Blizzard's Battle.net: two fixed greetings exchanged on connect, or the
// authentication request (160 to 170 bytes) answered by its 184- or 199-byte
// response.
#include "rvl_module.h"

using namespace ravelin;

static bool match_bnet_auth_req(uint32_t payload, uint32_t len) {
    // Both bounds are inclusive, so 160 and 170 pass while 171 fails.
    return len >= 160 && len <= 170 && word_bytes(payload, 0x00, 0x0a, 0x08, 0xfe);
}

static bool match_bnet_auth_resp(uint32_t payload, uint32_t len) {
    return (len == 184 || len == 199) && word_bytes(payload, 0x00, 0x09, 0x08, 0x00);
}

// Each pattern tested below starts with 10 or 00; a new one with another first byte must be added
// here too.
RVL_SKIP_UNLESS(leads_with(d, 0x10) || leads_with(d, 0x00));
bool match_blizzard(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, Pattern::of(0x10, 0xdf, 0x22, 0x00), Pattern::of(0x10, 0x00, 0x00, 0x00))) return true;
    // The second byte of the first greeting varies, so it is left open.
    if (match_str_both(d, Pattern::of(0x00, ANY, 0xed, 0x01), Pattern::of(0x00, 0x06, 0xec, 0x01))) return true;
    // Both tests need a nonzero length, so a silent side satisfies neither.
    return one_each(d, match_bnet_auth_req, match_bnet_auth_resp);
}

static rvl_module_t rvl_blizzard = {RVL_PROTO_BLIZZARD, RVL_CATEGORY_GAMING, "Blizzard", 2, match_blizzard};

void register_blizzard(RVLModuleMap *mod_map) { register_protocol(&rvl_blizzard, mod_map); }

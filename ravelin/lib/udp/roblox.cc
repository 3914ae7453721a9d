// Roblox: a connection request opening 05 00 ff ff answered by a 28-byte
// reply opening 06 00 ff ff.
#include "rvl_module.h"

using namespace ravelin;

static bool match_roblox_out(uint32_t payload) { return word_bytes(payload, 0x05, 0x00, 0xff, 0xff); }

static bool match_roblox_in(uint32_t payload, uint32_t len) {
    return len == 28 && word_bytes(payload, 0x06, 0x00, 0xff, 0xff);
}

// The 28 is the reply's size; the request is matched by its head alone, so it offers no length to
// test here.
RVL_SKIP_UNLESS(length_is(d, 28));
bool match_roblox(rvl_data_t *d, rvl_module_t *) {
    // The roles are tried in both directions. A request without an answer fails, because the
    // silent side has length 0 rather than 28.
    if (match_roblox_out(d->payload[0]) && match_roblox_in(d->payload[1], d->payload_len[1])) return true;
    return match_roblox_out(d->payload[1]) && match_roblox_in(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_roblox = {RVL_PROTO_UDP_ROBLOX, RVL_CATEGORY_GAMING, "Roblox", 7, match_roblox};

void register_roblox(RVLModuleMap *mod_map) { register_protocol(&rvl_roblox, mod_map); }

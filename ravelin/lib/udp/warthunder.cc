// War Thunder: a 52-byte request opening cf ff 00 followed by 0a, 0b or
// 14, answered by a 48-byte reply opening c0 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_warthunder_req(uint32_t payload, uint32_t len) {
    if (len != 52) return false;
    return word_bytes(payload, 0xcf, 0xff, 0x00, 0x0a) || word_bytes(payload, 0xcf, 0xff, 0x00, 0x14) ||
           word_bytes(payload, 0xcf, 0xff, 0x00, 0x0b);
}

// Silence is no answer here: the length must be 48, so a request with an empty other side does not
// match.
static bool match_warthunder_resp(uint32_t payload, uint32_t len) {
    return len == 48 && word_bytes(payload, 0xc0, 0x00, ANY, ANY);
}

RVL_SKIP_UNLESS(length_is(d, 52));
bool match_warthunder(rvl_data_t *d, rvl_module_t *) {
    if (match_warthunder_req(d->payload[0], d->payload_len[0]) &&
        match_warthunder_resp(d->payload[1], d->payload_len[1]))
        return true;
    // Either direction may hold the request: with 48 bytes in direction 0 and 52 in direction 1,
    // the test above fails and this one can still match.
    return match_warthunder_req(d->payload[1], d->payload_len[1]) &&
           match_warthunder_resp(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_warthunder = {RVL_PROTO_UDP_WARTHUNDER, RVL_CATEGORY_GAMING, "WarThunder", 9, match_warthunder};

void register_warthunder(RVLModuleMap *mod_map) { register_protocol(&rvl_warthunder, mod_map); }

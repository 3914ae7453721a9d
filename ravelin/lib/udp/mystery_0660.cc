// Unidentified 0660 traffic: 15-byte datagrams that start 06 60 00 00, one
// way or both ways.
#include "rvl_module.h"

using namespace ravelin;

// Checks both sizes first, then lets the direction that carries this head decide what the other
// may hold.
static constexpr Pattern head_0660 = Pattern::of(0x06, 0x60, 0x00, 0x00);

static bool match_0660_len(uint32_t len) { return len == 0 || len == 15; }

RVL_SKIP_UNLESS(leads_with(d, 0x06));
bool match_mystery_0660(rvl_data_t *d, rvl_module_t *) {
    if (!match_0660_len(d->payload_len[0]) || !match_0660_len(d->payload_len[1])) return false;
    if (word_is(d->payload[0], head_0660)) return silent(d, 1) || word_is(d->payload[1], head_0660);
    // Reached only when direction 0 lacks the head, so direction 1 must be alone: 15 bytes each
    // way with the head only in direction 1 is refused.
    if (word_is(d->payload[1], head_0660)) return silent(d, 0);
    return false;
}

static rvl_module_t rvl_mystery_0660 = {RVL_PROTO_UDP_MYSTERY_0660, RVL_CATEGORY_NO_CATEGORY, "Mystery_0660", 250,
                                        match_mystery_0660};

void register_mystery_0660(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_0660, mod_map); }

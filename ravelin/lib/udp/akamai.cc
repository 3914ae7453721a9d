// Akamai's network measurement probes: zero-filled datagrams of 1080 or 1032
// bytes, one way, or 1032 bytes echoed back.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 1080) || length_is(d, 1032));
bool match_akamai(rvl_data_t *d, rvl_module_t *) {
    // Both words are tested before the lengths, so even in a one-way pair the silent side's word
    // must be zero.
    if (!word_is(d->payload[0], Pattern::of(0, 0, 0, 0)) || !word_is(d->payload[1], Pattern::of(0, 0, 0, 0)))
        return false;
    struct Lengths {
        uint32_t dir0, dir1;
    };
    // Each one-way size is listed in both orders. 1032 against 1032 matches, 1080 against 1080
    // does not; a new size must also be added to the skip condition.
    static constexpr Lengths pairs[] = {{1080, 0}, {0, 1080}, {1032, 0}, {1032, 1032}, {0, 1032}};
    for (const Lengths &p : pairs)
        if (d->payload_len[0] == p.dir0 && d->payload_len[1] == p.dir1) return true;
    return false;
}

static rvl_module_t rvl_akamai = {RVL_PROTO_UDP_AKAMAI, RVL_CATEGORY_MONITORING, "Akamai", 5, match_akamai};

void register_akamai(RVLModuleMap *mod_map) { register_protocol(&rvl_akamai, mod_map); }

// DOTA 2: a 20-byte connectionless ff ff ff ff message answered by a 30-byte
// one.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_dota2_20(uint32_t payload, uint32_t len) { return len == 20 && word_is(payload, oob); }

static bool match_dota2_30(uint32_t payload, uint32_t len) { return len == 30 && word_is(payload, oob); }

RVL_SKIP_UNLESS(length_is(d, 20));
bool match_dota2(rvl_data_t *d, rvl_module_t *) {
    if (match_dota2_20(d->payload[0], d->payload_len[0]) && match_dota2_30(d->payload[1], d->payload_len[1]))
        return true;
    return match_dota2_20(d->payload[1], d->payload_len[1]) && match_dota2_30(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_dota2 = {RVL_PROTO_UDP_DOTA2, RVL_CATEGORY_GAMING, "DOTA2", 10, match_dota2};

void register_dota2(RVLModuleMap *mod_map) { register_protocol(&rvl_dota2, mod_map); }

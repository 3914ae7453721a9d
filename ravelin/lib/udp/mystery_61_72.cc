// Unidentified 61/72 traffic: a 61-byte and a 72-byte datagram that start
// with the same four bytes, not all zero.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 61));
bool match_mystery_61_72(rvl_data_t *d, rvl_module_t *) {
    if (d->payload[0] != d->payload[1] || word_is(d->payload[0], Pattern::of(0, 0, 0, 0))) return false;
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return (l0 == 61 && l1 == 72) || (l0 == 72 && l1 == 61);
}

static rvl_module_t rvl_mystery_61_72 = {RVL_PROTO_UDP_MYSTERY_61_72, RVL_CATEGORY_NO_CATEGORY, "Mystery_UDP_61_72",
                                         250, match_mystery_61_72};

void register_mystery_61_72(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_61_72, mod_map); }

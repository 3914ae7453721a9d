// Storm Worm's peer-to-peer traffic (an eDonkey-style overlay): a 4-byte
// e3 1b d6 21 message, answered by e3 0c 66 e6 or not answered. A longer
// datagram with that start is not the worm's.
#include "rvl_module.h"

using namespace ravelin;

static bool match_storm_probe(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0xe3, 0x1b, 0xd6, 0x21);
}

static bool match_storm_reply(uint32_t payload, uint32_t len) {
    return len == 0 || word_bytes(payload, 0xe3, 0x0c, 0x66, 0xe6);
}

RVL_SKIP_UNLESS(length_is(d, 4));
bool match_storm_worm(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_storm_probe, match_storm_reply);
}

static rvl_module_t rvl_storm_worm = {RVL_PROTO_UDP_STORM_WORM, RVL_CATEGORY_MALWARE, "StormWorm", 10,
                                      match_storm_worm};

void register_storm_worm(RVLModuleMap *mod_map) { register_protocol(&rvl_storm_worm, mod_map); }

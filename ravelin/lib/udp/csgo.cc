// Counter-Strike: Global Offensive: a connectionless ff ff ff ff exchange
// of 33 bytes one way and 18 the other.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

RVL_SKIP_UNLESS(length_is(d, 33));
bool match_csgo(rvl_data_t *d, rvl_module_t *) {
    if (!match_str_both(d, oob, oob)) return false;
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    return (len0 == 33 && len1 == 18) || (len0 == 18 && len1 == 33);
}

static rvl_module_t rvl_csgo = {RVL_PROTO_UDP_CS_GLOBAL_OFFENSIVE, RVL_CATEGORY_GAMING, "CSGlobalOffensive", 18,
                                match_csgo};

void register_csgo(RVLModuleMap *mod_map) { register_protocol(&rvl_csgo, mod_map); }

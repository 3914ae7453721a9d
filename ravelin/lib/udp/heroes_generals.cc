// Heroes & Generals: a 149-byte connectionless ff ff ff ff message against a
// 1400-byte datagram whose first byte has its low four bits clear.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_hg_149(uint32_t payload, uint32_t len) { return len == 149 && word_is(payload, oob); }

static bool match_hg_1400(uint32_t payload, uint32_t len) { return len == 1400 && (byte_of(payload, 0) & 0x0f) == 0; }

RVL_SKIP_UNLESS(length_is(d, 149));
bool match_heroes_generals(rvl_data_t *d, rvl_module_t *) {
    if (match_hg_149(d->payload[0], d->payload_len[0]) && match_hg_1400(d->payload[1], d->payload_len[1])) return true;
    return match_hg_149(d->payload[1], d->payload_len[1]) && match_hg_1400(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_heroes_generals = {RVL_PROTO_UDP_HEROES_GENERALS, RVL_CATEGORY_GAMING, "HeroesAndGenerals", 20,
                                           match_heroes_generals};

void register_heroes_generals(RVLModuleMap *mod_map) { register_protocol(&rvl_heroes_generals, mod_map); }

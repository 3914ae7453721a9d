// Wolfenstein: Enemy Territory on port 27960: a 14-byte connectionless
// ff ff ff ff query, unanswered or answered by a status of 800 bytes or more.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_wolf_payload(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, oob); }

static bool match_wolf_query(uint32_t len, uint32_t other) { return len == 14 && (other == 0 || other >= 800); }

RVL_SKIP_UNLESS(port_is(d, 27960));
bool match_wolf_et(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 27960)) return false;
    if (!match_wolf_payload(d->payload[0], d->payload_len[0]) || !match_wolf_payload(d->payload[1], d->payload_len[1]))
        return false;
    return match_wolf_query(d->payload_len[0], d->payload_len[1]) ||
           match_wolf_query(d->payload_len[1], d->payload_len[0]);
}

static rvl_module_t rvl_wolfet = {RVL_PROTO_UDP_WOLF_ET, RVL_CATEGORY_GAMING, "WolfensteinEnemyTerritory", 5,
                                  match_wolf_et};

void register_wolfet(RVLModuleMap *mod_map) { register_protocol(&rvl_wolfet, mod_map); }

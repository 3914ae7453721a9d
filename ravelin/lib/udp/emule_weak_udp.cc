// eMule over UDP, weakly: pairs of datagram sizes that eMule clients
// exchange, with no payload bytes to go on. Tried only after the rules that
// look at the bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool mystery_emule_sizes(uint32_t a, uint32_t b) {
    if (a == 44 && b >= 38 && b <= 50) return true;
    return a == 51 && (b == 85 || b == 135 || b == 310);
}

static bool match_mystery_emule(const rvl_data_t *d) {
    return mystery_emule_sizes(d->payload_len[0], d->payload_len[1]) ||
           mystery_emule_sizes(d->payload_len[1], d->payload_len[0]);
}

RVL_SKIP_UNLESS(length_is(d, 44) || length_is(d, 51));
bool match_emule_weak_udp(rvl_data_t *d, rvl_module_t *) { return match_mystery_emule(d); }

static rvl_module_t rvl_emule_weak_udp = {RVL_PROTO_UDP_EMULE, RVL_CATEGORY_P2P, "eMule_UDP", 20,
                                          match_emule_weak_udp};

void register_emule_weak_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_emule_weak_udp, mod_map); }

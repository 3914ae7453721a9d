// Kazaa (FastTrack) over UDP: the 27 ping answered by a 28 or 29 pong, or a
// lone 12-byte ping.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern kazaa_ping = Pattern::of(0x27, 0x00, 0x00, 0x00);

RVL_SKIP_UNLESS(leads_with(d, 0x27));
bool match_kazaa(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, kazaa_ping, Pattern::of(0x28, 0x00, 0x00, 0x00))) return true;
    if (match_str_both(d, kazaa_ping, Pattern::of(0x29, 0x00, 0x00, 0x00))) return true;
    if (!match_str_either(d, kazaa_ping)) return false;
    if (silent(d, 1)) return d->payload_len[0] == 12;
    return silent(d, 0) && d->payload_len[1] == 12;
}

static rvl_module_t rvl_kazaa = {RVL_PROTO_UDP_KAZAA, RVL_CATEGORY_P2P, "Kazaa_UDP", 4, match_kazaa};

void register_kazaa(RVLModuleMap *mod_map) { register_protocol(&rvl_kazaa, mod_map); }

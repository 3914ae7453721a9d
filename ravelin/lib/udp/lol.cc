// League of Legends' game servers on ports 5100-5150, known only by the
// sizes of the first datagram each way (48 bytes against 44 or 52), since
// their contents are encrypted.
#include "rvl_module.h"

using namespace ravelin;

static bool lol_port(uint16_t port) { return port >= 5100 && port <= 5150; }

static bool length_pair(const rvl_data_t *d, uint32_t a, uint32_t b) {
    return (d->payload_len[0] == a && d->payload_len[1] == b) || (d->payload_len[0] == b && d->payload_len[1] == a);
}

RVL_SKIP_UNLESS(length_is(d, 48));
bool match_lol(rvl_data_t *d, rvl_module_t *) {
    if (!lol_port(d->server_port) && !lol_port(d->client_port)) return false;
    return length_pair(d, 44, 48) || length_pair(d, 52, 48);
}

static rvl_module_t rvl_lol = {RVL_PROTO_UDP_LOL, RVL_CATEGORY_GAMING, "LeagueOfLegends", 35, match_lol};

void register_lol(RVLModuleMap *mod_map) { register_protocol(&rvl_lol, mod_map); }

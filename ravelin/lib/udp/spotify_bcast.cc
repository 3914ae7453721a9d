// Spotify's local discovery: "SpotUdp..." sent from port 57621 to port
// 57621.
#include "rvl_module.h"

using namespace ravelin;

// Both ends have to use 57621: a server port of 57621 with a client port of 50000 fails here, even
// when a payload opens with Spot.
static bool match_spotify_ports(const rvl_data_t *d) { return d->server_port == 57621 && d->client_port == 57621; }

RVL_SKIP_UNLESS(port_is(d, 57621));
bool match_spotify_bcast(rvl_data_t *d, rvl_module_t *) {
    return match_str_either(d, "Spot") && match_spotify_ports(d);
}

static rvl_module_t rvl_spotify_bcast = {RVL_PROTO_UDP_SPOTIFY_BROADCAST, RVL_CATEGORY_BROADCAST,
                                         "SpotifyBroadcast", 14, match_spotify_bcast};

void register_spotify_bcast(RVLModuleMap *mod_map) { register_protocol(&rvl_spotify_bcast, mod_map); }

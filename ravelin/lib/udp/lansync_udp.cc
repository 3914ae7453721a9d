// Dropbox LAN sync discovery: a one-way broadcast to port 17500 holding a
// JSON object whose first key is "host_...", so it opens {"ho.
#include "rvl_module.h"

using namespace ravelin;

static bool match_lansync_disc(uint32_t payload, uint32_t) { return word_is(payload, "{\"ho"); }

RVL_SKIP_UNLESS(port_is(d, 17500));
bool match_lansync_udp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 17500)) return false;
    if (silent(d, 1) && !silent(d, 0)) return match_lansync_disc(d->payload[0], d->payload_len[0]);
    if (silent(d, 0) && !silent(d, 1)) return match_lansync_disc(d->payload[1], d->payload_len[1]);
    return false;
}

static rvl_module_t rvl_lansync_udp = {RVL_PROTO_UDP_LANSYNC, RVL_CATEGORY_BROADCAST, "LanSync_UDP", 6,
                                       match_lansync_udp};

void register_lansync_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_lansync_udp, mod_map); }

// Dueling Network, a browser card game: on its port 1235 one side's first
// segment is the 40-byte message beginning "Ritv".
#include "rvl_module.h"

using namespace ravelin;

static bool match_ritv(const rvl_data_t *d, int dir) {
    return d->payload_len[dir] == 40 && starts_with(d, dir, "Ritv");
}

RVL_SKIP_UNLESS(port_is(d, 1235));
bool match_duelingnetwork(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 1235)) return false;
    return match_ritv(d, 0) || match_ritv(d, 1);
}

static rvl_module_t rvl_duelingnetwork = {RVL_PROTO_DUELING_NETWORK, RVL_CATEGORY_GAMING, "DuelingNetwork", 4,
                                          match_duelingnetwork};

void register_duelingnetwork(RVLModuleMap *mod_map) { register_protocol(&rvl_duelingnetwork, mod_map); }

// AMP, a measurement platform's throughput test: on its port 8826 one side
// sends a first segment of more than 1239 bytes and the other stays silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_amp_throughput(const rvl_data_t *d) {
    if (!port_is(d, 8826)) return false;
    if (both_carry(d)) return false;
    return d->payload_len[0] > 1239 || d->payload_len[1] > 1239;
}

RVL_SKIP_UNLESS(port_is(d, 8826));
bool match_amp(rvl_data_t *d, rvl_module_t *) { return match_amp_throughput(d); }

static rvl_module_t rvl_amp = {RVL_PROTO_AMP, RVL_CATEGORY_MONITORING, "AMP", 240, match_amp};

void register_amp(RVLModuleMap *mod_map) { register_protocol(&rvl_amp, mod_map); }

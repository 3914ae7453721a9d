// The measurement probes of CIRN: a 10-byte datagram that starts "Path",
// left unanswered.
#include "rvl_module.h"

using namespace ravelin;

static bool match_cirn_probe(uint32_t payload, uint32_t len) { return len == 10 && word_is(payload, "Path"); }

// Only the length decides silence, so the payload word is ignored.
static bool match_cirn_response(uint32_t, uint32_t len) { return len == 0; }

RVL_SKIP_UNLESS(length_is(d, 10));
bool match_cirn(rvl_data_t *d, rvl_module_t *) {
    if (match_cirn_probe(d->payload[0], d->payload_len[0]) && match_cirn_response(d->payload[1], d->payload_len[1]))
        return true;
    return match_cirn_probe(d->payload[1], d->payload_len[1]) && match_cirn_response(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_cirn = {RVL_PROTO_UDP_CIRN, RVL_CATEGORY_MONITORING, "CIRN_Probe", 8, match_cirn};

void register_cirn(RVLModuleMap *mod_map) { register_protocol(&rvl_cirn, mod_map); }

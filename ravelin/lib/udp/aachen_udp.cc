// The research scan of RWTH Aachen to port 80: one unanswered 1055-byte
// datagram that starts with 0d and "SCA".
#include "rvl_module.h"

using namespace ravelin;

static bool match_aachen_probe(uint32_t payload, uint32_t len) {
    return len == 1055 && word_bytes(payload, 0x0d, 'S', 'C', 'A');
}

RVL_SKIP_UNLESS(port_is(d, 80));
bool match_aachen_udp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80)) return false;
    if (silent(d, 1) && !silent(d, 0)) return match_aachen_probe(d->payload[0], d->payload_len[0]);
    if (silent(d, 0) && !silent(d, 1)) return match_aachen_probe(d->payload[1], d->payload_len[1]);
    return false;
}

static rvl_module_t rvl_aachen_udp = {RVL_PROTO_UDP_RWTH_AACHEN, RVL_CATEGORY_MONITORING, "RWTHAachenScan", 100,
                                      match_aachen_udp};

void register_aachen_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_aachen_udp, mod_map); }

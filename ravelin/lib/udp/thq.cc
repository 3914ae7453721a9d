// THQ's game service (Quazal networking): every message opens with the
// letters QNA.
#include "rvl_module.h"

using namespace ravelin;

static bool match_thq_payload(uint32_t payload, uint32_t len) {
    return len == 0 || word_bytes(payload, 'Q', 'N', 'A', ANY);
}

bool match_thq(rvl_data_t *d, rvl_module_t *) {
    return match_thq_payload(d->payload[0], d->payload_len[0]) && match_thq_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_thq = {RVL_PROTO_UDP_THQ, RVL_CATEGORY_GAMING, "THQ", 3, match_thq};

void register_thq(RVLModuleMap *mod_map) { register_protocol(&rvl_thq, mod_map); }

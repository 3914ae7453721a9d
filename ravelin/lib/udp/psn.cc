// The PlayStation Network's UDP service: messages opening ff 83 ff fe or
// ff 83 ff fd, each way or from one side.
#include "rvl_module.h"

using namespace ravelin;

static bool match_psn_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return word_bytes(payload, 0xff, 0x83, 0xff, 0xfe) || word_bytes(payload, 0xff, 0x83, 0xff, 0xfd);
}

bool match_psn(rvl_data_t *d, rvl_module_t *) {
    return match_psn_payload(d->payload[0], d->payload_len[0]) && match_psn_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_psn = {RVL_PROTO_UDP_PSN, RVL_CATEGORY_GAMING, "PSN", 3, match_psn};

void register_psn(RVLModuleMap *mod_map) { register_protocol(&rvl_psn, mod_map); }

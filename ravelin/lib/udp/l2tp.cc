// L2TP version 2: each direction is silent or a control message (type,
// length and sequence bits set) whose length field equals the datagram's
// length.
#include "rvl_module.h"

using namespace ravelin;

static bool match_l2tp_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return word_bytes(payload, 0xc8, 0x02, ANY, ANY) && len == uint32_t{be16_of(payload, 2)};
}

bool match_l2tp(rvl_data_t *d, rvl_module_t *) {
    return match_l2tp_payload(d->payload[0], d->payload_len[0]) && match_l2tp_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_l2tp = {RVL_PROTO_UDP_L2TP, RVL_CATEGORY_TUNNELLING, "L2TP", 6, match_l2tp};

void register_l2tp(RVLModuleMap *mod_map) { register_protocol(&rvl_l2tp, mod_map); }

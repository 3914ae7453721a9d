// The Dianping mobile application's UDP exchange: a 14-byte query opening
// "NX" 00 0a, answered (if at all) by a 16-byte "NX" 00 0c.
#include "rvl_module.h"

using namespace ravelin;

static bool match_dianping_query(uint32_t payload, uint32_t len) {
    return len == 14 && word_bytes(payload, 0x4e, 0x58, 0x00, 0x0a);
}

static bool match_dianping_resp(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 16 && word_bytes(payload, 0x4e, 0x58, 0x00, 0x0c);
}

RVL_SKIP_UNLESS(length_is(d, 14));
bool match_dianping_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_dianping_query(d->payload[0], d->payload_len[0]) &&
        match_dianping_resp(d->payload[1], d->payload_len[1]))
        return true;
    return match_dianping_query(d->payload[1], d->payload_len[1]) &&
           match_dianping_resp(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_dianping_udp = {RVL_PROTO_UDP_DIANPING, RVL_CATEGORY_MOBILE_APP, "DianpingUDP", 21,
                                        match_dianping_udp};

void register_dianping_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_dianping_udp, mod_map); }

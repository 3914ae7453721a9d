// RTCP: each direction is silent or opens with a sender or receiver report
// (version 2, at most one report block, a length below 256 words).
#include "rvl_module.h"

using namespace ravelin;

static bool match_rtcp_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    const uint8_t first = byte_of(payload, 0), type = byte_of(payload, 1);
    return (first == 0x80 || first == 0x81) && (type == 0xc8 || type == 0xc9) && byte_of(payload, 2) == 0x00;
}

bool match_rtcp(rvl_data_t *d, rvl_module_t *) {
    if (either_silent(d) && port_is(d, 53)) return false;
    return match_rtcp_payload(d->payload[0], d->payload_len[0]) && match_rtcp_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_rtcp = {RVL_PROTO_UDP_RTCP, RVL_CATEGORY_VOIP, "RTCP", 3, match_rtcp};

void register_rtcp(RVLModuleMap *mod_map) { register_protocol(&rvl_rtcp, mod_map); }

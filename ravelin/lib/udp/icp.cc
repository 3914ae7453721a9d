// ICP, the web caches' query protocol (version 2): a query (opcode 01)
// answered by a hit (02) or a miss (03); each message states its own length
// in bytes 2 and 3.
#include "rvl_module.h"

using namespace ravelin;

static bool match_icp_query(uint32_t payload, uint32_t len) {
    const uint32_t stated_len = be16_of(payload, 2);
    return stated_len == len && word_bytes(payload, 0x01, 0x02, ANY, ANY);
}

static bool match_icp_response(uint32_t payload, uint32_t len) {
    const uint32_t stated_len = be16_of(payload, 2);
    if (stated_len != len) return false;
    return word_bytes(payload, 0x02, 0x02, ANY, ANY) || word_bytes(payload, 0x03, 0x02, ANY, ANY);
}

RVL_SKIP_UNLESS(leads_with(d, 0x01));
bool match_icp(rvl_data_t *d, rvl_module_t *) {
    if (match_icp_query(d->payload[0], d->payload_len[0]) && match_icp_response(d->payload[1], d->payload_len[1]))
        return true;
    return match_icp_query(d->payload[1], d->payload_len[1]) && match_icp_response(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_icp = {RVL_PROTO_UDP_ICP, RVL_CATEGORY_CACHING, "ICP", 8, match_icp};

void register_icp(RVLModuleMap *mod_map) { register_protocol(&rvl_icp, mod_map); }

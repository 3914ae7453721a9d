// NetBIOS session service: a session request (type 81, flags 00) whose
// big-endian length field counts the rest of its segment. Either direction
// may carry it; the other is not examined.
#include "rvl_module.h"

using namespace ravelin;

// The length is compared as field + 4 in 32 bits, so neither a segment of
// fewer than four bytes nor one beyond 65535 can wrap into agreement.
static bool match_session_request(uint32_t payload, uint32_t len) {
    return word_bytes(payload, 0x81, 0x00, ANY, ANY) && static_cast<uint32_t>(be16_of(payload, 2)) + 4 == len;
}

RVL_SKIP_UNLESS(leads_with(d, 0x81));
bool match_netbios(rvl_data_t *d, rvl_module_t *) {
    return match_session_request(d->payload[0], d->payload_len[0]) ||
           match_session_request(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_netbios = {RVL_PROTO_NETBIOS, RVL_CATEGORY_SERVICES, "NetBIOS", 2, match_netbios};

void register_netbios(RVLModuleMap *mod_map) { register_protocol(&rvl_netbios, mod_map); }

// iMesh over UDP: a 32- or 36-byte request headed 02 00 00 00, answered by a
// message of the same sizes headed 02 00, or unanswered.
#include "rvl_module.h"

using namespace ravelin;

// Decides from the first four bytes and the length of each direction's payload whether a flow
// matches, trying direction 0 as the requester and then direction 1.
static bool imesh_size(uint32_t len) { return len == 32 || len == 36; }

static bool match_imesh_req(uint32_t payload, uint32_t len) {
    return imesh_size(len) && word_bytes(payload, 0x02, 0x00, 0x00, 0x00);
}
static bool match_imesh_resp(uint32_t payload, uint32_t len) {
    // Silence passes only as a response: imesh_size(0) is false, so a flow with lengths 0 and 0
    // fails in both orders.
    if (len == 0) return true;
    return imesh_size(len) && word_bytes(payload, 0x02, 0x00, ANY, ANY);
}

RVL_SKIP_UNLESS(length_is(d, 32) || length_is(d, 36));
bool match_imesh_udp(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_imesh_req(p0, l0) && match_imesh_resp(p1, l1)) return true;
    return match_imesh_req(p1, l1) && match_imesh_resp(p0, l0);
}

static rvl_module_t rvl_imesh_udp = {RVL_PROTO_UDP_IMESH, RVL_CATEGORY_P2P, "iMesh_UDP", 6, match_imesh_udp};

void register_imesh_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_imesh_udp, mod_map); }

// NAT-PMP: the two-byte external address request (version 0, opcode 0)
// answered by its 12-byte response (opcode 128, result 0), or not answered.
#include "rvl_module.h"

using namespace ravelin;

// Tries each direction as the requester and tests the opposite one as its response; ports play no
// part. The request has two bytes yet four are compared, so the word must hold zeros past the
// datagram's end.
static bool match_natpmp_probe(uint32_t payload, uint32_t len) {
    return len == 2 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00);
}
// Opcode 128 is the request's 0 plus 128, and a non-zero result code does not match.
static bool match_natpmp_response(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 12 && word_bytes(payload, 0x00, 0x80, 0x00, 0x00));
}

RVL_SKIP_UNLESS(length_is(d, 2));
bool match_natpmp(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_natpmp_probe(p0, l0) && match_natpmp_response(p1, l1)) return true;
    return match_natpmp_probe(p1, l1) && match_natpmp_response(p0, l0);
}

static rvl_module_t rvl_natpmp = {RVL_PROTO_UDP_NATPMP, RVL_CATEGORY_NAT, "NAT-PMP", 20, match_natpmp};

void register_natpmp(RVLModuleMap *mod_map) { register_protocol(&rvl_natpmp, mod_map); }

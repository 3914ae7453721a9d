// IPOP, an IP-over-P2P overlay, over TCP: each side's first segment is one
// framed message, a big-endian length that counts the bytes after the
// four-byte header, then the type byte 72 and a zero byte.
#include "rvl_module.h"

using namespace ravelin;

// The sum is taken in 32 bits, so a stated length of ffff cannot wrap round
// to agree with a short segment.
static bool match_ipop_payload(uint32_t payload, uint32_t len) {
    if (!word_bytes(payload, ANY, ANY, 0x72, 0x00)) return false;
    return static_cast<uint32_t>(be16_of(payload, 0)) + 4 == len;
}

bool match_ipop(rvl_data_t *d, rvl_module_t *) {
    return match_ipop_payload(d->payload[0], d->payload_len[0]) &&
           match_ipop_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_ipop = {RVL_PROTO_IPOP, RVL_CATEGORY_P2P, "IPOP_TCP", 8, match_ipop};

void register_ipop(RVLModuleMap *mod_map) { register_protocol(&rvl_ipop, mod_map); }

// Tencent QQ over TCP: each side's first segment is one whole message whose
// leading length field counts it: on port 8080 a 32-bit length; elsewhere a
// 16-bit length followed by a version byte (2d or 02) and a fourth byte that
// both sides share.
#include "rvl_module.h"

using namespace ravelin;

static bool match_qq_8080(const rvl_data_t *d) {
    if (!port_is(d, 8080) || !both_carry(d)) return false;
    return be32_of(d->payload[0]) == d->payload_len[0] && be32_of(d->payload[1]) == d->payload_len[1];
}

// The two sides agree on the third and fourth bytes.
static bool match_qq_shared_tail(uint32_t p0, uint32_t p1) {
    return byte_of(p0, 2) == byte_of(p1, 2) && byte_of(p0, 3) == byte_of(p1, 3);
}

static bool check_length(uint32_t payload, uint32_t len) {
    const uint8_t version = byte_of(payload, 2);
    return (version == 0x2d || version == 0x02) && be16_of(payload, 0) == len;
}

bool match_qq_tcp(rvl_data_t *d, rvl_module_t *) {
    if (match_qq_8080(d)) return true;
    if (!both_carry(d)) return false;
    if (!match_qq_shared_tail(d->payload[0], d->payload[1])) return false;
    return check_length(d->payload[0], d->payload_len[0]) && check_length(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_qq_tcp = {RVL_PROTO_QQ, RVL_CATEGORY_CHAT, "QQ", 20, match_qq_tcp};

void register_qq_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_qq_tcp, mod_map); }

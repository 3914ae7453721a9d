// SOCKS5: the client's greeting offers the one method "no authentication"
// (05 01 00) and the proxy accepts it (05 00), or has not answered yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_socks5_req(uint32_t payload, uint32_t len) {
    return len == 3 && word_bytes(payload, 0x05, 0x01, 0x00, 0x00);
}

static bool match_socks5_resp(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 2 && word_bytes(payload, 0x05, 0x00, 0x00, 0x00));
}

RVL_SKIP_UNLESS(length_is(d, 3));
bool match_socks5(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], l0 = d->payload_len[0];
    const uint32_t p1 = d->payload[1], l1 = d->payload_len[1];
    return (match_socks5_req(p0, l0) && match_socks5_resp(p1, l1)) ||
           (match_socks5_req(p1, l1) && match_socks5_resp(p0, l0));
}

static rvl_module_t rvl_socks5 = {RVL_PROTO_SOCKS5, RVL_CATEGORY_TUNNELLING, "SOCKS5", 3, match_socks5};

void register_socks5(RVLModuleMap *mod_map) { register_protocol(&rvl_socks5, mod_map); }

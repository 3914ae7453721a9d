// 360's lookup service on the DNS port: the same 01 02 message both ways, or
// 0a 04 messages whose 16-bit length field counts all but ten bytes of the
// datagram (each direction such a message or silent).
#include "rvl_module.h"

using namespace ravelin;

static bool match_360cn_0102(uint32_t a, uint32_t b) { return a == b && word_bytes(a, ANY, ANY, 0x01, 0x02); }

static bool match_360cn_0a04(uint32_t pload, uint32_t len) {
    if (len == 0) return true;
    const uint32_t hdrlen = be16_of(pload, 2);
    return word_bytes(pload, 0x0a, 0x04, ANY, ANY) && len == hdrlen + 10;
}

RVL_SKIP_UNLESS(port_is(d, 53));
bool match_360cn(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 53)) return false;
    if (match_360cn_0102(d->payload[0], d->payload[1])) return true;
    return match_360cn_0a04(d->payload[0], d->payload_len[0]) && match_360cn_0a04(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_360cn = {RVL_PROTO_UDP_360CN, RVL_CATEGORY_MALWARE, "360CN", 50, match_360cn};

void register_360cn(RVLModuleMap *mod_map) { register_protocol(&rvl_360cn, mod_map); }

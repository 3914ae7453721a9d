// Akamai: a recurring exchange of a 163-byte and a 149-byte message, the
// first sent by direction 0 beginning with four zero bytes.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 163));
bool match_akamai_tcp(rvl_data_t *d, rvl_module_t *) {
    if (!starts_with(d, 0, "\0\0\0\0")) return false;
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return (l0 == 163 && l1 == 149) || (l0 == 149 && l1 == 163);
}

static rvl_module_t rvl_akamai_tcp = {RVL_PROTO_AKAMAI, RVL_CATEGORY_CDN, "AkamaiTCP", 9, match_akamai_tcp};

void register_akamai_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_akamai_tcp, mod_map); }

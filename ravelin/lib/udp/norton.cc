// Norton's UDP lookups: a lone 16-byte 02 0a 00 c0 message, or on the DNS
// port a 24-byte 00 10 00 14 query answered by its 80 10 00 14 reply (or not
// answered). A message with the 02 0a 00 c0 start decides the rule by itself.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern norton_lone = Pattern::of(0x02, 0x0a, 0x00, 0xc0);

static bool match_norton_24_00(uint32_t payload, uint32_t len) {
    return len == 24 && word_bytes(payload, 0x00, 0x10, 0x00, 0x14);
}

static bool match_norton_24_80(uint32_t payload, uint32_t len) {
    return len == 24 && word_bytes(payload, 0x80, 0x10, 0x00, 0x14);
}

RVL_SKIP_UNLESS(length_is(d, 16) || length_is(d, 24));
bool match_norton(rvl_data_t *d, rvl_module_t *) {
    if (word_is(d->payload[0], norton_lone)) return d->payload_len[0] == 16 && silent(d, 1);
    if (word_is(d->payload[1], norton_lone)) return d->payload_len[1] == 16 && silent(d, 0);
    if (match_norton_24_00(d->payload[0], d->payload_len[0])) {
        if (!port_is(d, 53)) return false;
        if (silent(d, 1) || match_norton_24_80(d->payload[1], d->payload_len[1])) return true;
    }
    if (match_norton_24_00(d->payload[1], d->payload_len[1])) {
        if (!port_is(d, 53)) return false;
        if (silent(d, 0) || match_norton_24_80(d->payload[0], d->payload_len[0])) return true;
    }
    return false;
}

static rvl_module_t rvl_norton = {RVL_PROTO_UDP_NORTON, RVL_CATEGORY_SECURITY, "Norton_UDP", 5, match_norton};

void register_norton(RVLModuleMap *mod_map) { register_protocol(&rvl_norton, mod_map); }

// Demonware's matchmaking service: a 15-byte 15 02 00 message with no
// answer, or zero-headed datagrams of 1024 or 512 bytes, alone or (1024
// only) answered by another 1024-byte one.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern zeros = Pattern::of(0x00, 0x00, 0x00, 0x00);

static bool match_demonware_hello(uint32_t payload, uint32_t len) {
    return len == 15 && word_bytes(payload, 0x15, 0x02, 0x00, ANY);
}

RVL_SKIP_UNLESS(length_is(d, 15) || length_is(d, 1024) || length_is(d, 512));
bool match_demonware(rvl_data_t *d, rvl_module_t *) {
    if (match_demonware_hello(d->payload[0], d->payload_len[0]) && silent(d, 1)) return true;
    if (match_demonware_hello(d->payload[1], d->payload_len[1]) && silent(d, 0)) return true;
    if (!match_str_both(d, zeros, zeros)) return false;
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    if (len0 == 1024) return len1 == 0 || len1 == 1024;
    if (len1 == 1024) return len0 == 0;
    if (len0 == 512) return len1 == 0;
    if (len1 == 512) return len0 == 0;
    return false;
}

static rvl_module_t rvl_demonware = {RVL_PROTO_UDP_DEMONWARE, RVL_CATEGORY_GAMING, "Demonware", 4, match_demonware};

void register_demonware(RVLModuleMap *mod_map) { register_protocol(&rvl_demonware, mod_map); }

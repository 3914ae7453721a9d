// Unidentified e9 traffic: datagrams that start e9 82, e9 83 or e9 60, each
// kind in a few fixed sizes; one way, or both ways with the same two bytes
// after the kind.
#include "rvl_module.h"

using namespace ravelin;

static bool match_e9_payload(uint32_t payload, uint32_t len) {
    if (word_bytes(payload, 0xe9, 0x82, ANY, ANY)) return len == 28 || len == 58;
    if (word_bytes(payload, 0xe9, 0x83, ANY, ANY)) return len == 23 || len == 28 || len == 46;
    if (word_bytes(payload, 0xe9, 0x60, ANY, ANY)) return len == 34;
    return false;
}

RVL_SKIP_UNLESS(leads_with(d, 0xe9));
bool match_mystery_e9(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (silent(d, 1) && match_e9_payload(p0, l0)) return true;
    if (silent(d, 0) && match_e9_payload(p1, l1)) return true;
    if (be16_of(p0, 2) != be16_of(p1, 2)) return false;
    return match_e9_payload(p0, l0) && match_e9_payload(p1, l1);
}

static rvl_module_t rvl_mystery_e9 = {RVL_PROTO_UDP_MYSTERY_E9, RVL_CATEGORY_NO_CATEGORY, "Mystery_E9", 250,
                                      match_mystery_e9};

void register_mystery_e9(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_e9, mod_map); }

// STUN: each direction is silent or a message header of a binding or
// allocate request, response or error whose length field counts exactly what
// follows the 20-byte header; or the RSP/ answer of an older NAT probe.
#include "rvl_module.h"

using namespace ravelin;

static bool match_stun_type(uint32_t payload) {
    static constexpr Pattern types[] = {Pattern::of(0x00, 0x01, ANY, ANY), Pattern::of(0x00, 0x03, ANY, ANY),
                                        Pattern::of(0x01, 0x01, ANY, ANY), Pattern::of(0x01, 0x03, ANY, ANY),
                                        Pattern::of(0x01, 0x11, ANY, ANY), Pattern::of(0x01, 0x13, ANY, ANY)};
    for (const Pattern &t : types)
        if (t.matches(payload)) return true;
    return false;
}

static bool match_stun_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    // Header and field summed in 32 bits: a datagram shorter than the header
    // cannot wrap round into a match.
    if (uint32_t{be16_of(payload, 2)} + 20 != len) return false;
    return match_stun_type(payload);
}

bool match_stun(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "RSP/")) return true;
    return match_stun_payload(d->payload[0], d->payload_len[0]) && match_stun_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_stun = {RVL_PROTO_UDP_STUN, RVL_CATEGORY_NAT, "STUN", 3, match_stun};

void register_stun(RVLModuleMap *mod_map) { register_protocol(&rvl_stun, mod_map); }

// Skype over UDP: the third byte of its obfuscated datagrams is 02, one way
// within the sizes of its probes or both ways; or a datagram answered by an
// 11-byte reply that carries the same two-byte frame identifier.
#include "rvl_module.h"

using namespace ravelin;

static bool match_skype_lone(uint32_t payload, uint32_t len) {
    return len >= 18 && len <= 137 && byte_of(payload, 2) == 0x02;
}

static bool match_skype_rule1(const rvl_data_t *d) {
    if (silent(d, 0)) return match_skype_lone(d->payload[1], d->payload_len[1]);
    if (silent(d, 1)) return match_skype_lone(d->payload[0], d->payload_len[0]);
    return byte_of(d->payload[0], 2) == 0x02 && byte_of(d->payload[1], 2) == 0x02;
}

static bool match_skype_U1(uint32_t payload, uint32_t len) { return len > 17 && byte_of(payload, 2) == 0x02; }

// Bits 0 and 2 of the type byte set, bit 3 clear.
static bool match_skype_U2(uint32_t payload, uint32_t len) { return len == 11 && (byte_of(payload, 2) & 0x0d) == 0x05; }

static bool match_skype_rule2(const rvl_data_t *d) {
    if (be16_of(d->payload[0], 0) != be16_of(d->payload[1], 0)) return false;
    if (match_skype_U1(d->payload[0], d->payload_len[0]) && match_skype_U2(d->payload[1], d->payload_len[1]))
        return true;
    return match_skype_U1(d->payload[1], d->payload_len[1]) && match_skype_U2(d->payload[0], d->payload_len[0]);
}

bool match_skype(rvl_data_t *d, rvl_module_t *) { return match_skype_rule1(d) || match_skype_rule2(d); }

static rvl_module_t rvl_skype = {RVL_PROTO_UDP_SKYPE, RVL_CATEGORY_VOIP, "Skype", 105, match_skype};

void register_skype(RVLModuleMap *mod_map) { register_protocol(&rvl_skype, mod_map); }

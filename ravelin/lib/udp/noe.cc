// NOE, Alcatel's IP phone signalling: the one-byte keepalive 05 answered by
// 04, or a 5-byte and a 20-byte message of type 07.
#include "rvl_module.h"

using namespace ravelin;

// Tests the one-byte exchange first, then the message pair with either direction as the 5-byte
// side.
static bool match_noe_5byte(uint32_t payload, uint32_t plen) { return plen == 5 && byte_of(payload, 0) == 0x07; }

static bool match_noe_20byte(uint32_t payload, uint32_t plen) { return plen == 20 && byte_of(payload, 0) == 0x07; }

static bool match_noe_keepalive(const rvl_data_t *d) {
    // The patterns cover one byte, so the length tests keep out longer datagrams that merely start
    // with 05 and 04.
    return d->payload_len[0] == 1 && d->payload_len[1] == 1 && match_str_both(d, "\x05", "\x04");
}

// Each accepted exchange has a 1-byte or a 5-byte side, so the 20-byte size needs no mention.
RVL_SKIP_UNLESS(length_is(d, 1) || length_is(d, 5));
bool match_noe(rvl_data_t *d, rvl_module_t *) {
    if (match_noe_keepalive(d)) return true;
    if (match_noe_5byte(d->payload[0], d->payload_len[0]) && match_noe_20byte(d->payload[1], d->payload_len[1]))
        return true;
    return match_noe_5byte(d->payload[1], d->payload_len[1]) && match_noe_20byte(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_noe = {RVL_PROTO_UDP_NOE, RVL_CATEGORY_VOIP, "NOE", 12, match_noe};

void register_noe(RVLModuleMap *mod_map) { register_protocol(&rvl_noe, mod_map); }

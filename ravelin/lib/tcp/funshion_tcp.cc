// Funshion, a P2P television client, over TCP port 6601: both sides open
// with a 54-byte message whose third byte ends in the nibble 1 and whose
// fourth byte is zero; the first two bytes vary.
#include "rvl_module.h"

using namespace ravelin;

static bool match_funshion_54(uint32_t payload, uint32_t len) {
    return len == 54 && (byte_of(payload, 2) & 0x0f) == 0x01 && byte_of(payload, 3) == 0x00;
}

RVL_SKIP_UNLESS(port_is(d, 6601));
bool match_funshion_tcp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 6601)) return false;
    return match_funshion_54(d->payload[0], d->payload_len[0]) && match_funshion_54(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_funshion_tcp = {RVL_PROTO_FUNSHION, RVL_CATEGORY_P2PTV, "Funshion_TCP", 10,
                                        match_funshion_tcp};

void register_funshion_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_funshion_tcp, mod_map); }

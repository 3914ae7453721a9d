// Unidentified QQ traffic on port 3658: 24-byte datagrams that start
// "QQ" 05 00, each direction such a datagram or silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_qq_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 24 && word_bytes(payload, 'Q', 'Q', 0x05, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 3658));
bool match_mystery_qq(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 3658)) return false;
    return match_qq_payload(d->payload[0], d->payload_len[0]) && match_qq_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_mystery_qq = {RVL_PROTO_UDP_MYSTERY_QQ, RVL_CATEGORY_NO_CATEGORY, "Mystery_QQ", 2,
                                      match_mystery_qq};

void register_mystery_qq(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_qq, mod_map); }

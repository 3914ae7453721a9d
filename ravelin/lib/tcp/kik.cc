// Kik: TLS on port 5223 whose client hello has one of the sizes Kik's
// clients send, seen in the third and fourth bytes of a record header
// (16 03 01 0c.., 16 03 01 0e.., 16 03 03 0e..).
#include "rvl_module.h"

using namespace ravelin;

static bool match_kik_hello(uint32_t payload) {
    return word_bytes(payload, 0x16, 0x03, 0x01, 0x0c) || word_bytes(payload, 0x16, 0x03, 0x01, 0x0e) ||
           word_bytes(payload, 0x16, 0x03, 0x03, 0x0e);
}

RVL_SKIP_UNLESS(port_is(d, 5223) && leads_with(d, 0x16));
bool match_kik(rvl_data_t *d, rvl_module_t *) {
    if (!match_ssl(d)) return false;
    if (!port_is(d, 5223)) return false;
    return match_kik_hello(d->payload[0]) || match_kik_hello(d->payload[1]);
}

static rvl_module_t rvl_kik = {RVL_PROTO_KIK, RVL_CATEGORY_CHAT, "Kik", 5, match_kik};

void register_kik(RVLModuleMap *mod_map) { register_protocol(&rvl_kik, mod_map); }

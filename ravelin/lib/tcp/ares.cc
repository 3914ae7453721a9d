// Ares Galaxy: the text "ARES" on either side, or a client's six-byte hello
// (03 00 5a 06) answered by a 138-byte peer message of type 87 00 3b/3c.
#include "rvl_module.h"

using namespace ravelin;

static bool match_ares_client(uint32_t payload, uint32_t len) {
    return len == 6 && word_bytes(payload, 0x03, 0x00, 0x5a, 0x06);
}

static bool match_ares_peer(uint32_t payload, uint32_t len) {
    if (len != 138) return false;
    return word_bytes(payload, 0x87, 0x00, 0x3c, ANY) || word_bytes(payload, 0x87, 0x00, 0x3b, ANY);
}

RVL_SKIP_UNLESS(leads_with(d, 'A') || leads_with(d, 0x03));
bool match_ares(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "ARES")) return true;
    if (match_ares_client(d->payload[0], d->payload_len[0]) && match_ares_peer(d->payload[1], d->payload_len[1]))
        return true;
    return match_ares_client(d->payload[1], d->payload_len[1]) && match_ares_peer(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_ares = {RVL_PROTO_ARES, RVL_CATEGORY_P2P, "Ares", 8, match_ares};

void register_ares(RVLModuleMap *mod_map) { register_protocol(&rvl_ares, mod_map); }

// Teredo, IPv6 tunnelled through NAT in UDP: each direction is silent, an
// IPv6 packet, an authentication indicator with empty fields (of the sizes
// a router solicitation gives it), or a 48-byte origin indication.
#include "rvl_module.h"

using namespace ravelin;

static bool match_teredo_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (word_bytes(payload, 0x00, 0x01, 0x00, 0x00) && (len == 61 || len == 77 || len == 109)) return true;
    if (len > 3 && word_bytes(payload, 0x60, 0x00, 0x00, 0x00)) return true;
    if (word_bytes(payload, 0x00, 0x00, 0x00, 0x00)) return false;
    return len == 48 && word_bytes(payload, 0x00, 0x00, ANY, ANY);
}

bool match_teredo(rvl_data_t *d, rvl_module_t *) {
    if (port_is(d, 53) && !both_carry(d)) return false;
    return match_teredo_payload(d->payload[0], d->payload_len[0]) &&
           match_teredo_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_teredo = {RVL_PROTO_UDP_TEREDO, RVL_CATEGORY_TUNNELLING, "Teredo", 6, match_teredo};

void register_teredo(RVLModuleMap *mod_map) { register_protocol(&rvl_teredo, mod_map); }

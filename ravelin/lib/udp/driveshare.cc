// DriveShare on port 8109: each datagram opens with its own length as a
// big-endian 32-bit number, or is a 48-byte message that opens with four zero
// bytes.
#include "rvl_module.h"

using namespace ravelin;

// A silent direction states a length of 0 and so passes.
static bool match_driveshare_payload(uint32_t pload, uint32_t len) {
    if (be32_of(pload) == len) return true;
    return len == 48 && word_bytes(pload, 0x00, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 8109));
bool match_driveshare(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8109)) return false;
    return match_driveshare_payload(d->payload[0], d->payload_len[0]) &&
           match_driveshare_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_driveshare = {RVL_PROTO_UDP_DRIVESHARE, RVL_CATEGORY_FILES, "DriveShare", 12,
                                      match_driveshare};

void register_driveshare(RVLModuleMap *mod_map) { register_protocol(&rvl_driveshare, mod_map); }

// Orbit Downloader's UDP exchange: each datagram opens with aa and a type
// byte whose size is fixed, or with ab and a zlib header (78 da) in front of
// a compressed body. A direction may stay silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_orbit_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (word_bytes(payload, 0xaa, 0x20, ANY, ANY) && len == 36) return true;
    if ((word_bytes(payload, 0xaa, 0x10, ANY, ANY) || word_bytes(payload, 0xaa, 0x18, ANY, ANY)) && len == 27)
        return true;
    if (word_bytes(payload, 0xaa, 0x28, ANY, ANY) && len == 120) return true;
    return word_bytes(payload, 0xab, ANY, 0x78, 0xda);
}

bool match_orbit_udp(rvl_data_t *d, rvl_module_t *) {
    return match_orbit_payload(d->payload[0], d->payload_len[0]) &&
           match_orbit_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_orbit_udp = {RVL_PROTO_UDP_ORBIT, RVL_CATEGORY_FILES, "Orbit_UDP", 3, match_orbit_udp};

void register_orbit_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_orbit_udp, mod_map); }

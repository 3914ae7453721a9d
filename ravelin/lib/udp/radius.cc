// RADIUS: an access or accounting request answered under the same
// identifier by an accept, reject or accounting response; both packets state
// their own length in bytes 2 and 3. No port is needed.
#include "rvl_module.h"

using namespace ravelin;

static bool match_radius_request(uint32_t pload, uint32_t len) {
    const uint32_t stated_len = be16_of(pload, 2);
    if (stated_len != len) return false;
    const uint8_t code = byte_of(pload, 0);
    return code == 0x01 || code == 0x04;
}

static bool match_radius_resp(uint32_t pload, uint32_t len) {
    const uint32_t stated_len = be16_of(pload, 2);
    if (stated_len != len) return false;
    const uint8_t code = byte_of(pload, 0);
    return code == 0x02 || code == 0x03 || code == 0x05;
}

RVL_SKIP_UNLESS(leads_with(d, 0x01) || leads_with(d, 0x04));
bool match_radius(rvl_data_t *d, rvl_module_t *) {
    if (byte_of(d->payload[0], 1) != byte_of(d->payload[1], 1)) return false;
    return one_each(d, match_radius_request, match_radius_resp);
}

static rvl_module_t rvl_radius = {RVL_PROTO_UDP_RADIUS, RVL_CATEGORY_REMOTE, "Radius", 14, match_radius};

void register_radius(RVLModuleMap *mod_map) { register_protocol(&rvl_radius, mod_map); }

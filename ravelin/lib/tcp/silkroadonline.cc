// Silkroad Online: an 18-byte request and a 43-byte answer, each opening with
// its little-endian body size and the security byte 50.
#include "rvl_module.h"

using namespace ravelin;

static bool match_sro_req(uint32_t payload, uint32_t len) {
    return len == 18 && word_bytes(payload, 0x0c, 0x00, 0x00, 0x50);
}

static bool match_sro_resp(uint32_t payload, uint32_t len) {
    return len == 43 && word_bytes(payload, 0x25, 0x00, 0x00, 0x50);
}

RVL_SKIP_UNLESS(length_is(d, 18));
bool match_silkroadonline(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_sro_req, match_sro_resp); }

static rvl_module_t rvl_silkroadonline = {RVL_PROTO_SILKROADONLINE, RVL_CATEGORY_GAMING, "SilkRoadOnline", 5,
                                          match_silkroadonline};

void register_silkroadonline(RVLModuleMap *mod_map) { register_protocol(&rvl_silkroadonline, mod_map); }

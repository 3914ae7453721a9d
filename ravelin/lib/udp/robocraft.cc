// Robocraft: the client's connection request (09 0b 00 05 or 09 0b 07 d0)
// in direction 0 and the server's 0a 00 ff ff answer in direction 1; the
// rule is tied to the directions.
#include "rvl_module.h"

using namespace ravelin;

static bool match_robocraft_req(const rvl_data_t *d) {
    return bytes(d, 0, 0x09, 0x0b, 0x00, 0x05) || bytes(d, 0, 0x09, 0x0b, 0x07, 0xd0);
}

static bool match_robocraft_resp(const rvl_data_t *d) { return bytes(d, 1, 0x0a, 0x00, 0xff, 0xff); }

RVL_SKIP_UNLESS(leads_with(d, 0x09));
bool match_robocraft(rvl_data_t *d, rvl_module_t *) { return match_robocraft_req(d) && match_robocraft_resp(d); }

static rvl_module_t rvl_robocraft = {RVL_PROTO_UDP_ROBOCRAFT, RVL_CATEGORY_GAMING, "Robocraft", 5, match_robocraft};

void register_robocraft(RVLModuleMap *mod_map) { register_protocol(&rvl_robocraft, mod_map); }

// Call of Duty: World at War over TCP: on port 3074 both sides open with
// four zero bytes and nothing more.
#include "rvl_module.h"

using namespace ravelin;

static bool four_zero_bytes(const rvl_data_t *d, int dir) {
    return d->payload_len[dir] == 4 && bytes(d, dir, 0x00, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 3074));
bool match_cod_waw(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 3074)) return false;
    return four_zero_bytes(d, 0) && four_zero_bytes(d, 1);
}

static rvl_module_t rvl_cod_waw = {RVL_PROTO_COD_WAW, RVL_CATEGORY_GAMING, "Call_of_Duty_TCP", 10, match_cod_waw};

void register_cod_waw(RVLModuleMap *mod_map) { register_protocol(&rvl_cod_waw, mod_map); }

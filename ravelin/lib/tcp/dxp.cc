// SilverPlatter DXP, a bibliographic database service: its messages begin
// b0 04 15 00, in either direction.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0xb0));
bool match_dxp(rvl_data_t *d, rvl_module_t *) { return match_chars_either(d, 0xb0, 0x04, 0x15, 0x00); }

static rvl_module_t rvl_dxp = {RVL_PROTO_DXP, RVL_CATEGORY_DATABASES, "Silverplatter_DXP", 3, match_dxp};

void register_dxp(RVLModuleMap *mod_map) { register_protocol(&rvl_dxp, mod_map); }

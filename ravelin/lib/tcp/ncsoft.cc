// NCSoft's game servers (Lineage, Aion and others): either side opens with
// the message 00 05 0c 00.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0x00));
bool match_ncsoft(rvl_data_t *d, rvl_module_t *) { return match_chars_either(d, 0x00, 0x05, 0x0c, 0x00); }

static rvl_module_t rvl_ncsoft = {RVL_PROTO_NCSOFT, RVL_CATEGORY_GAMING, "NCSoft", 4, match_ncsoft};

void register_ncsoft(RVLModuleMap *mod_map) { register_protocol(&rvl_ncsoft, mod_map); }

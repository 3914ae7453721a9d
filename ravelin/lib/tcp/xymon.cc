// Xymon: clients report to the monitoring server on its port 1984 with
// plain-text messages, of which status reports ("status ...") are recognised.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 1984) && leads_with(d, 's'));
bool match_xymon(rvl_data_t *d, rvl_module_t *) { return port_is(d, 1984) && match_str_either(d, "stat"); }

static rvl_module_t rvl_xymon = {RVL_PROTO_XYMON, RVL_CATEGORY_MONITORING, "Xymon", 6, match_xymon};

void register_xymon(RVLModuleMap *mod_map) { register_protocol(&rvl_xymon, mod_map); }

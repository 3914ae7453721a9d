// WebLogic: one side opens with 00 02 73 61, answered by a message whose
// four-byte big-endian length prefix counts the rest of it; on WebLogic's
// port 7001 the opening alone is enough.
#include "rvl_module.h"

using namespace ravelin;

static bool match_weblogic_opening(uint32_t payload) { return word_bytes(payload, 0x00, 0x02, 0x73, 0x61); }

RVL_SKIP_UNLESS(leads_with(d, 0x00));
bool match_weblogic(rvl_data_t *d, rvl_module_t *) {
    for (int dir = 0; dir < 2; dir++) {
        if (!match_weblogic_opening(d->payload[dir])) continue;
        if (match_payload_length(d->payload[1 - dir], d->payload_len[1 - dir])) return true;
        if (port_is(d, 7001)) return true;
    }
    return false;
}

static rvl_module_t rvl_weblogic = {RVL_PROTO_WEBLOGIC, RVL_CATEGORY_DATABASES, "Weblogic", 8, match_weblogic};

void register_weblogic(RVLModuleMap *mod_map) { register_protocol(&rvl_weblogic, mod_map); }

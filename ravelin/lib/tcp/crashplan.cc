// CrashPlan, a cloud backup client: a 16-byte message answered by a 6-byte
// one that begins 80 63.
#include "rvl_module.h"

using namespace ravelin;

static bool match_crashplan_16(uint32_t, uint32_t len) { return len == 16; }

static bool match_crashplan_6(uint32_t payload, uint32_t len) {
    return len == 6 && word_bytes(payload, 0x80, 0x63, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 6));
bool match_crashplan(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_crashplan_16, match_crashplan_6);
}

static rvl_module_t rvl_crashplan = {RVL_PROTO_CRASHPLAN, RVL_CATEGORY_CLOUD, "CrashPlan", 50, match_crashplan};

void register_crashplan(RVLModuleMap *mod_map) { register_protocol(&rvl_crashplan, mod_map); }

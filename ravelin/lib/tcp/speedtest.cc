// Speedtest: the measurement servers' text protocol. The client greets with
// exactly "HI" and a line feed; the server answers "HELLO ..." or has not
// answered yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_speedtest_hi(uint32_t payload, uint32_t len) { return len == 3 && word_is(payload, "HI\n"); }

static bool match_speedtest_hello(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, "HELL"); }

RVL_SKIP_UNLESS(length_is(d, 3));
bool match_speedtest(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_speedtest_hi, match_speedtest_hello);
}

static rvl_module_t rvl_speedtest = {RVL_PROTO_SPEEDTEST, RVL_CATEGORY_MONITORING, "Speedtest", 5, match_speedtest};

void register_speedtest(RVLModuleMap *mod_map) { register_protocol(&rvl_speedtest, mod_map); }

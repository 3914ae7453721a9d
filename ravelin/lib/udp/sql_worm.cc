// The SQL Slammer worm: a one-way datagram that starts 04 01 01 01 (the
// resolution service request whose overflow carries the worm). A flow that
// was answered is not the worm spreading.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0x04));
bool match_sql_worm(rvl_data_t *d, rvl_module_t *) {
    if (both_carry(d)) return false;
    return match_chars_either(d, 0x04, 0x01, 0x01, 0x01);
}

static rvl_module_t rvl_sql_worm = {RVL_PROTO_UDP_SQLEXP, RVL_CATEGORY_MALWARE, "SQLExp", 10, match_sql_worm};

void register_sql_worm(RVLModuleMap *mod_map) { register_protocol(&rvl_sql_worm, mod_map); }

// Zabbix: the monitoring protocol's "ZBXD" header on any port; on the agent
// port 10050 also the plain-text item keys of passive checks, of which the
// perf_counter and system.* families are recognised.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'Z') || port_is(d, 10050));
bool match_zabbix(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "ZBXD")) return true;
    if (!port_is(d, 10050)) return false;
    return match_str_either(d, "perf") || match_str_either(d, "syst");
}

static rvl_module_t rvl_zabbix = {RVL_PROTO_ZABBIX, RVL_CATEGORY_MONITORING, "Zabbix", 5, match_zabbix};

void register_zabbix(RVLModuleMap *mod_map) { register_protocol(&rvl_zabbix, mod_map); }

// Syslog on port 514: one-way messages that open with the priority in angle
// brackets, of one or two digits, or of three digits beginning with 1.
#include "rvl_module.h"

using namespace ravelin;

static bool match_syslog_payload(uint32_t pload) {
    if (byte_of(pload, 0) != '<') return false;
    return byte_of(pload, 2) == '>' || byte_of(pload, 3) == '>' || byte_of(pload, 1) == '1';
}

RVL_SKIP_UNLESS(port_is(d, 514));
bool match_syslog(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 514)) return false;
    if (both_carry(d)) return false;
    const int sender = silent(d, 0) ? 1 : 0;
    return match_syslog_payload(d->payload[sender]);
}

static rvl_module_t rvl_syslog = {RVL_PROTO_UDP_SYSLOG, RVL_CATEGORY_LOGGING, "Syslog", 6, match_syslog};

void register_syslog(RVLModuleMap *mod_map) { register_protocol(&rvl_syslog, mod_map); }

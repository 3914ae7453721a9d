// Microsoft Office 2008 for Mac announcing itself on the local network: an
// unanswered 72-byte "MSOP" datagram on port 2223.
#include "rvl_module.h"

using namespace ravelin;

static bool match_office_2008(const rvl_data_t *d) {
    if (!port_is(d, 2223)) return false;
    if (!match_str_either(d, "MSOP")) return false;
    if (silent(d, 1) && !silent(d, 0)) return d->payload_len[0] == 72;
    if (silent(d, 0) && !silent(d, 1)) return d->payload_len[1] == 72;
    return false;
}

RVL_SKIP_UNLESS(port_is(d, 2223) && leads_with(d, 'M'));
bool match_msoffice_mac(rvl_data_t *d, rvl_module_t *) { return match_office_2008(d); }

static rvl_module_t rvl_msoffice_mac = {RVL_PROTO_UDP_MSOFFICE_MAC, RVL_CATEGORY_BROADCAST, "MSOffice_Mac", 10,
                                        match_msoffice_mac};

void register_msoffice_mac(RVLModuleMap *mod_map) { register_protocol(&rvl_msoffice_mac, mod_map); }

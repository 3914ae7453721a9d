// RDP: both sides open with a TPKT header whose length is the segment's; on
// the RDP port that is enough, elsewhere the lengths must be those of the
// connection request and confirm.
#include "rvl_module.h"

using namespace ravelin;

static bool match_rdp_port(const rvl_data_t *d) { return port_is(d, 3389); }

static bool request_and_confirm(uint32_t a, uint32_t b) {
    return (a == 11 || a == 19) && (b == 19 || (b >= 30 && b <= 47));
}

static bool match_rdp_sizes(const rvl_data_t *d) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return request_and_confirm(l0, l1) || request_and_confirm(l1, l0);
}

RVL_SKIP_UNLESS(leads_with(d, 0x03));
bool match_rdp(rvl_data_t *d, rvl_module_t *) {
    if (!match_tpkt(d->payload[0], d->payload_len[0])) return false;
    if (!match_tpkt(d->payload[1], d->payload_len[1])) return false;
    return match_rdp_port(d) || match_rdp_sizes(d);
}

static rvl_module_t rvl_rdp = {RVL_PROTO_RDP, RVL_CATEGORY_REMOTE, "RDP", 4, match_rdp};

void register_rdp(RVLModuleMap *mod_map) { register_protocol(&rvl_rdp, mod_map); }

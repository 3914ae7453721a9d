// Skype over TCP: TLS-looking records on Skype's ports 12350 or 13392, where
// one side's first segment has one of the few sizes Skype's own handshake
// uses.
#include "rvl_module.h"

using namespace ravelin;

static bool skype_segment_size(uint32_t len) {
    return len == 5 || len == 33 || len == 89 || len == 90 || len == 92;
}

RVL_SKIP_UNLESS(port_is(d, 12350) || port_is(d, 13392));
bool match_skype_tcp(rvl_data_t *d, rvl_module_t *) {
    if (!match_ssl(d)) return false;
    if (!port_is(d, 12350) && !port_is(d, 13392)) return false;
    return skype_segment_size(d->payload_len[0]) || skype_segment_size(d->payload_len[1]);
}

static rvl_module_t rvl_skype_tcp = {RVL_PROTO_SKYPE_TCP, RVL_CATEGORY_VOIP, "SkypeTCP", 20, match_skype_tcp};

void register_skype_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_skype_tcp, mod_map); }

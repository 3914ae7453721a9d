// SSH: either side's identification string "SSH-" on any port. On port 22
// also a bare QUIT, or a flow picked up after the identification strings,
// where each side's first segment is a whole binary packet.
#include "rvl_module.h"

using namespace ravelin;

// A binary packet before the keys are in use: its length field, in network
// order, counts the bytes after itself (and no MAC follows yet).
static bool match_ssh2_payload(uint32_t payload, uint32_t len) {
    return len == 0 || match_payload_length(payload, len);
}

RVL_SKIP_UNLESS(leads_with(d, 'S') || port_is(d, 22));
bool match_ssh(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "SSH-")) return true;
    if (!port_is(d, 22)) return false;
    if (match_str_either(d, "QUIT")) return true;
    return match_ssh2_payload(d->payload[0], d->payload_len[0]) &&
           match_ssh2_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_ssh = {RVL_PROTO_SSH, RVL_CATEGORY_REMOTE, "SSH", 2, match_ssh};

void register_ssh(RVLModuleMap *mod_map) { register_protocol(&rvl_ssh, mod_map); }

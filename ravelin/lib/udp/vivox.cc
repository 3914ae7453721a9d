// Vivox voice chat: an RTP-like header of payload type 6f with sequence
// numbers 0 and 1 on the two sides, one of them a 108-byte packet.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 108));
bool match_vivox(rvl_data_t *d, rvl_module_t *) {
    if (!match_str_both(d, Pattern::of(0x80, 0x6f, 0x00, 0x00), Pattern::of(0x80, 0x6f, 0x00, 0x01))) return false;
    return d->payload_len[0] == 108 || d->payload_len[1] == 108;
}

static rvl_module_t rvl_vivox = {RVL_PROTO_UDP_VIVOX, RVL_CATEGORY_VOIP, "Vivox", 5, match_vivox};

void register_vivox(RVLModuleMap *mod_map) { register_protocol(&rvl_vivox, mod_map); }

// Clubbox, a Korean file-sharing service: both sides open with 00 00 01 03,
// one in a 36-byte segment and the other in a 28-byte one.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 36));
bool match_clubbox(rvl_data_t *d, rvl_module_t *) {
    const Pattern hello = Pattern::of(0x00, 0x00, 0x01, 0x03);
    if (!match_str_both(d, hello, hello)) return false;
    return (d->payload_len[0] == 36 && d->payload_len[1] == 28) ||
           (d->payload_len[0] == 28 && d->payload_len[1] == 36);
}

static rvl_module_t rvl_clubbox = {RVL_PROTO_CLUBBOX, RVL_CATEGORY_P2P, "Clubbox", 3, match_clubbox};

void register_clubbox(RVLModuleMap *mod_map) { register_protocol(&rvl_clubbox, mod_map); }

// MSN Messenger's cache lookup: a single unanswered 20-byte datagram
// opening 02 04 00 00 or 02 01 followed by the characters A1.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 20) && leads_with(d, 0x02));
bool match_msn_cache(rvl_data_t *d, rvl_module_t *) {
    if (!one_way_of(d, 20)) return false;
    if (match_chars_either(d, 0x02, 0x04, 0x00, 0x00)) return true;
    return match_chars_either(d, 0x02, 0x01, 'A', '1');
}

static rvl_module_t rvl_msn_cache = {RVL_PROTO_UDP_MSN_CACHE, RVL_CATEGORY_CHAT, "MSN_Cache", 3, match_msn_cache};

void register_msn_cache(RVLModuleMap *mod_map) { register_protocol(&rvl_msn_cache, mod_map); }

// TelecomKey, a telecom licence service: an eight-byte message beginning with
// four ASCII zeros, in either direction.
#include "rvl_module.h"

using namespace ravelin;

static bool match_telecomkey_msg(uint32_t payload, uint32_t len) { return len == 8 && word_is(payload, "0000"); }

RVL_SKIP_UNLESS(length_is(d, 8));
bool match_telecomkey(rvl_data_t *d, rvl_module_t *) {
    return match_telecomkey_msg(d->payload[0], d->payload_len[0]) ||
           match_telecomkey_msg(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_telecomkey = {RVL_PROTO_TELECOMKEY, RVL_CATEGORY_TELCO, "TelecomKey", 3, match_telecomkey};

void register_telecomkey(RVLModuleMap *mod_map) { register_protocol(&rvl_telecomkey, mod_map); }

// Apple Push Notification service: TLS on port 5223 with both sides having
// spoken.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 5223) && both_carry(d));
bool match_apple_push(rvl_data_t *d, rvl_module_t *) {
    return match_ssl(d) && port_is(d, 5223) && both_carry(d);
}

static rvl_module_t rvl_apple_push = {RVL_PROTO_APPLE_PUSH, RVL_CATEGORY_NOTIFICATION, "ApplePush", 8,
                                      match_apple_push};

void register_apple_push(RVLModuleMap *mod_map) { register_protocol(&rvl_apple_push, mod_map); }

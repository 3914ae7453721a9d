// Rejection: a connection that a server turns away with the single byte 02;
// whatever the other side sent does not matter.
#include "rvl_module.h"

using namespace ravelin;

static bool match_reject_byte(uint32_t payload, uint32_t len) {
    return len == 1 && word_bytes(payload, 0x02, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 1));
bool match_rejection(rvl_data_t *d, rvl_module_t *) {
    return match_reject_byte(d->payload[0], d->payload_len[0]) ||
           match_reject_byte(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_rejection = {RVL_PROTO_REJECTION, RVL_CATEGORY_NO_CATEGORY, "Rejection", 255,
                                     match_rejection};

void register_rejection(RVLModuleMap *mod_map) { register_protocol(&rvl_rejection, mod_map); }

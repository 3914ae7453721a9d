// Unidentified 99 traffic: a 99-byte datagram answered by one of 168 to 173
// bytes that starts with the same four bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_99_answer_len(uint32_t len) { return len >= 168 && len <= 173; }

RVL_SKIP_UNLESS(length_is(d, 99));
bool match_mystery_99(rvl_data_t *d, rvl_module_t *) {
    if (d->payload[0] != d->payload[1]) return false;
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return (l0 == 99 && match_99_answer_len(l1)) || (l1 == 99 && match_99_answer_len(l0));
}

static rvl_module_t rvl_mystery_99 = {RVL_PROTO_UDP_MYSTERY_99, RVL_CATEGORY_NO_CATEGORY, "Mystery_99", 250,
                                      match_mystery_99};

void register_mystery_99(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_99, mod_map); }

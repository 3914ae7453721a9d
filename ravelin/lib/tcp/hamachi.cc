// Hamachi on its TCP port 12975: both sides' messages begin with a
// four-byte length that counts the rest of the message.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 12975));
bool match_hamachi(rvl_data_t *d, rvl_module_t *) {
    if (!match_payload_length(d->payload[0], d->payload_len[0])) return false;
    if (!match_payload_length(d->payload[1], d->payload_len[1])) return false;
    return port_is(d, 12975);
}

static rvl_module_t rvl_hamachi = {RVL_PROTO_HAMACHI, RVL_CATEGORY_TUNNELLING, "Hamachi", 4, match_hamachi};

void register_hamachi(RVLModuleMap *mod_map) { register_protocol(&rvl_hamachi, mod_map); }

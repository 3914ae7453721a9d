// Mystery_9000: an unidentified protocol (first seen on port 9000) whose
// messages are 80 bytes beginning 4c 00 00 00; each side sends one or stays
// silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_mystery_9000_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 80 && word_bytes(payload, 0x4c, 0x00, 0x00, 0x00);
}

bool match_mystery_9000(rvl_data_t *d, rvl_module_t *) {
    return match_mystery_9000_payload(d->payload[0], d->payload_len[0]) &&
           match_mystery_9000_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_mystery_9000 = {RVL_PROTO_MYSTERY_9000, RVL_CATEGORY_NO_CATEGORY, "Mystery_9000", 250,
                                        match_mystery_9000};

void register_mystery_9000(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_9000, mod_map); }

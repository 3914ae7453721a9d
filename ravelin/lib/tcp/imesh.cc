// iMesh over TCP: each side opens with a short 06 00 message whose second
// byte pair (00, 04 or 06) goes with a fixed segment size, or is silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_imesh_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 2 && word_bytes(payload, 0x06, 0x00, 0x00, 0x00)) return true;
    if ((len == 6 || len == 10) && word_bytes(payload, 0x06, 0x00, 0x04, 0x00)) return true;
    return len == 12 && word_bytes(payload, 0x06, 0x00, 0x06, 0x00);
}

bool match_imesh(rvl_data_t *d, rvl_module_t *) {
    return match_imesh_payload(d->payload[0], d->payload_len[0]) &&
           match_imesh_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_imesh = {RVL_PROTO_IMESH, RVL_CATEGORY_P2P, "iMesh_TCP", 3, match_imesh};

void register_imesh(RVLModuleMap *mod_map) { register_protocol(&rvl_imesh, mod_map); }

// Ensemble Studios Online (Age of Empires, Age of Mythology): 40-byte
// messages opening with a zero byte and 10-byte ones opening 07 a9 00 00,
// each way or from one side.
#include "rvl_module.h"

using namespace ravelin;

static bool match_eso_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 40 && byte_of(payload, 0) == 0x00) return true;
    return len == 10 && word_bytes(payload, 0x07, 0xa9, 0x00, 0x00);
}

bool match_eso(rvl_data_t *d, rvl_module_t *) {
    return match_eso_payload(d->payload[0], d->payload_len[0]) && match_eso_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_eso = {RVL_PROTO_UDP_ESO, RVL_CATEGORY_GAMING, "EnsembleOnline", 12, match_eso};

void register_eso(RVLModuleMap *mod_map) { register_protocol(&rvl_eso, mod_map); }

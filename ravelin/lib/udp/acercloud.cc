// AcerCloud's device discovery: 102-byte datagrams opening ff ff ff 99,
// one in each direction.
#include "rvl_module.h"

using namespace ravelin;

static bool match_acer_ff99(uint32_t payload, uint32_t len) {
    return len == 102 && word_bytes(payload, 0xff, 0xff, 0xff, 0x99);
}

RVL_SKIP_UNLESS(length_is(d, 102));
bool match_acercloud(rvl_data_t *d, rvl_module_t *) {
    return match_acer_ff99(d->payload[0], d->payload_len[0]) && match_acer_ff99(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_acercloud = {RVL_PROTO_UDP_ACERCLOUD, RVL_CATEGORY_CLOUD, "AcerCloud", 6, match_acercloud};

void register_acercloud(RVLModuleMap *mod_map) { register_protocol(&rvl_acercloud, mod_map); }

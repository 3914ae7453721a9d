// Viber: the client's 24-byte hello (its first byte the length, 18 00 00 00)
// answered by the 154-byte 9a 00 message, or not answered yet on Viber's
// port 5242.
#include "rvl_module.h"

using namespace ravelin;

static bool match_viber_out(uint32_t payload, uint32_t len) {
    return len == 24 && word_bytes(payload, 0x18, 0x00, 0x00, 0x00);
}

static bool match_viber_in(uint32_t payload, uint32_t len) {
    return len == 154 && word_bytes(payload, 0x9a, 0x00, ANY, 0x00);
}

// Direction dir answers a hello, or is silent on the Viber port.
static bool viber_answer(const rvl_data_t *d, int dir) {
    return match_viber_in(d->payload[dir], d->payload_len[dir]) || (silent(d, dir) && port_is(d, 5242));
}

RVL_SKIP_UNLESS(length_is(d, 24));
bool match_viber(rvl_data_t *d, rvl_module_t *) {
    if (match_viber_out(d->payload[0], d->payload_len[0]) && viber_answer(d, 1)) return true;
    return match_viber_out(d->payload[1], d->payload_len[1]) && viber_answer(d, 0);
}

static rvl_module_t rvl_viber = {RVL_PROTO_VIBER, RVL_CATEGORY_VOIP, "Viber", 9, match_viber};

void register_viber(RVLModuleMap *mod_map) { register_protocol(&rvl_viber, mod_map); }

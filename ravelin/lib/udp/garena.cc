// Garena's gaming platform: a 16-byte message opening 02 00 00 00,
// unanswered or answered by a 16-byte 02 00 00 00 or 0f 00 00 00 one; never
// on the DNS port.
#include "rvl_module.h"

using namespace ravelin;

static bool match_garena_hello(uint32_t payload, uint32_t len) {
    return len == 16 && word_bytes(payload, 0x02, 0x00, 0x00, 0x00);
}

static bool match_garena_answer(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 16 && (word_bytes(payload, 0x02, 0x00, 0x00, 0x00) || word_bytes(payload, 0x0f, 0x00, 0x00, 0x00));
}

RVL_SKIP_UNLESS(length_is(d, 16));
bool match_garena(rvl_data_t *d, rvl_module_t *) {
    if (port_is(d, 53)) return false;
    if (match_garena_hello(d->payload[0], d->payload_len[0]) && match_garena_answer(d->payload[1], d->payload_len[1]))
        return true;
    return match_garena_hello(d->payload[1], d->payload_len[1]) &&
           match_garena_answer(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_garena = {RVL_PROTO_UDP_GARENA, RVL_CATEGORY_GAMING, "Garena_UDP", 5, match_garena};

void register_garena(RVLModuleMap *mod_map) { register_protocol(&rvl_garena, mod_map); }

// Second Life's UDP messages: a 46- or 54-byte packet opening 40 00 00 00,
// unanswered or answered by a packet whose last three head bytes are zero and
// whose size is 3 more than a multiple of four (above 14).
#include "rvl_module.h"

using namespace ravelin;

static bool match_second_life_req(uint32_t payload, uint32_t len) {
    return (len == 54 || len == 46) && word_bytes(payload, 0x40, 0x00, 0x00, 0x00);
}

static bool match_second_life_resp(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return word_bytes(payload, ANY, 0x00, 0x00, 0x00) && len > 14 && len % 4 == 3;
}

RVL_SKIP_UNLESS(length_is(d, 54) || length_is(d, 46));
bool match_second_life_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_second_life_req(d->payload[0], d->payload_len[0]) &&
        match_second_life_resp(d->payload[1], d->payload_len[1]))
        return true;
    return match_second_life_req(d->payload[1], d->payload_len[1]) &&
           match_second_life_resp(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_second_life = {RVL_PROTO_UDP_SECONDLIFE, RVL_CATEGORY_GAMING, "SecondLife_UDP", 6,
                                       match_second_life_udp};

void register_second_life_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_second_life, mod_map); }

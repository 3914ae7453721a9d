// SopCast: a 52-byte ff ff 01 request answered by another request or by a
// reply of 80 or 60 bytes, the two agreeing in their fourth byte.
#include "rvl_module.h"

using namespace ravelin;

static bool match_sopcast_req(uint32_t payload, uint32_t len) {
    return len == 52 && word_bytes(payload, 0xff, 0xff, 0x01, ANY);
}

static bool match_sopcast_reply(uint32_t payload, uint32_t len) {
    if (len == 80 && word_bytes(payload, 0x00, ANY, 0x02, ANY)) return true;
    return len == 60 && word_bytes(payload, 0x00, ANY, 0x01, ANY);
}

static bool match_sopcast_answer(uint32_t payload, uint32_t len) {
    return match_sopcast_reply(payload, len) || match_sopcast_req(payload, len);
}

RVL_SKIP_UNLESS(length_is(d, 52));
bool match_sopcast(rvl_data_t *d, rvl_module_t *) {
    if (byte_of(d->payload[0], 3) != byte_of(d->payload[1], 3)) return false;
    if (match_sopcast_req(d->payload[0], d->payload_len[0]) && match_sopcast_answer(d->payload[1], d->payload_len[1]))
        return true;
    return match_sopcast_req(d->payload[1], d->payload_len[1]) &&
           match_sopcast_answer(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_sopcast = {RVL_PROTO_UDP_SOPCAST, RVL_CATEGORY_P2PTV, "Sopcast", 5, match_sopcast};

void register_sopcast(RVLModuleMap *mod_map) { register_protocol(&rvl_sopcast, mod_map); }

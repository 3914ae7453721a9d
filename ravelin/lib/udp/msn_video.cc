// MSN Messenger's video channel: a 10-byte datagram opening with 48 and
// three zero bytes each way.
#include "rvl_module.h"

using namespace ravelin;

static bool match_msn_video_probe(uint32_t payload, uint32_t len) {
    return len == 10 && word_bytes(payload, 0x48, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(length_is(d, 10));
bool match_msn_video(rvl_data_t *d, rvl_module_t *) {
    return match_msn_video_probe(d->payload[0], d->payload_len[0]) &&
           match_msn_video_probe(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_msn_video = {RVL_PROTO_UDP_MSN_VIDEO, RVL_CATEGORY_CHAT, "MSN_Video_UDP", 3, match_msn_video};

void register_msn_video(RVLModuleMap *mod_map) { register_protocol(&rvl_msn_video, mod_map); }

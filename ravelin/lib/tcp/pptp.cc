// PPTP: the control connection opens with a Start-Control-Connection
// request and reply, each exactly 156 bytes (00 9c), message type 1.
#include "rvl_module.h"

using namespace ravelin;

static bool match_pptp_payload(uint32_t payload, uint32_t len) {
    return len == 156 && word_bytes(payload, 0x00, 0x9c, 0x00, 0x01);
}

RVL_SKIP_UNLESS(length_is(d, 156));
bool match_pptp(rvl_data_t *d, rvl_module_t *) {
    return match_pptp_payload(d->payload[0], d->payload_len[0]) &&
           match_pptp_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_pptp = {RVL_PROTO_PPTP, RVL_CATEGORY_TUNNELLING, "PPTP", 3, match_pptp};

void register_pptp(RVLModuleMap *mod_map) { register_protocol(&rvl_pptp, mod_map); }

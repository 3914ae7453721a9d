// MMS, Windows Media streaming over TCP: both sides' commands open with
// 01 00 00, and the client's first command is 144 bytes long.
#include "rvl_module.h"

using namespace ravelin;

static bool match_mms_server(uint32_t payload) { return word_bytes(payload, 0x01, 0x00, 0x00, ANY); }

static bool match_mms_client(uint32_t payload, uint32_t len) {
    return len == 144 && word_bytes(payload, 0x01, 0x00, 0x00, ANY);
}

RVL_SKIP_UNLESS(length_is(d, 144));
bool match_mms(rvl_data_t *d, rvl_module_t *) {
    if (match_mms_server(d->payload[0]) && match_mms_client(d->payload[1], d->payload_len[1])) return true;
    return match_mms_server(d->payload[1]) && match_mms_client(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_mms = {RVL_PROTO_MMS, RVL_CATEGORY_STREAMING, "MMS", 6, match_mms};

void register_mms(RVLModuleMap *mod_map) { register_protocol(&rvl_mms, mod_map); }

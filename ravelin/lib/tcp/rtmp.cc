// RTMP, Flash's streaming protocol: the handshake opens with a version byte,
// 03 (plain) or 06 (encrypted) from the client; the server answers with 03,
// 06, 08, 09 or 0a. Each side's first segment holds at least four bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_rtmp_client_handshake(uint32_t payload, uint32_t len) {
    const uint8_t version = byte_of(payload, 0);
    return len >= 4 && (version == 0x03 || version == 0x06);
}

static bool match_rtmp_server_handshake(uint32_t payload, uint32_t len) {
    const uint8_t version = byte_of(payload, 0);
    return len >= 4 && (version == 0x03 || version == 0x06 || version == 0x08 || version == 0x09 ||
                        version == 0x0a);
}

RVL_SKIP_UNLESS(leads_with(d, 0x03) || leads_with(d, 0x06));
bool match_rtmp(rvl_data_t *d, rvl_module_t *) {
    if (match_rtmp_client_handshake(d->payload[0], d->payload_len[0]) &&
        match_rtmp_server_handshake(d->payload[1], d->payload_len[1]))
        return true;
    return match_rtmp_client_handshake(d->payload[1], d->payload_len[1]) &&
           match_rtmp_server_handshake(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_rtmp = {RVL_PROTO_RTMP, RVL_CATEGORY_STREAMING, "RTMP", 16, match_rtmp};

void register_rtmp(RVLModuleMap *mod_map) { register_protocol(&rvl_rtmp, mod_map); }

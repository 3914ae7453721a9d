// Zoom's media relay on port 8801: a client datagram of type 01 and a
// server datagram of type 02, each of a size its handshake uses, that agree
// in their fourth byte.
#include "rvl_module.h"

using namespace ravelin;

static bool match_zoom_01(uint32_t payload, uint32_t len) {
    if (word_bytes(payload, 0x01, 0x00, 0x02, ANY) && (len == 107 || len == 109)) return true;
    return word_bytes(payload, 0x01, 0x00, 0x6c, 0x00) && len == 111;
}

static bool match_zoom_02(uint32_t payload, uint32_t len) {
    if (word_bytes(payload, 0x02, 0x00, 0x01, ANY) && len == 35) return true;
    if (word_bytes(payload, 0x02, 0x00, 0x22, 0x00) && len == 37) return true;
    return word_bytes(payload, 0x02, 0x00, 0x24, 0x00) && len == 39;
}

RVL_SKIP_UNLESS(port_is(d, 8801));
bool match_zoom(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8801)) return false;
    if (byte_of(d->payload[0], 3) != byte_of(d->payload[1], 3)) return false;
    if (match_zoom_01(d->payload[0], d->payload_len[0]) && match_zoom_02(d->payload[1], d->payload_len[1])) return true;
    return match_zoom_01(d->payload[1], d->payload_len[1]) && match_zoom_02(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_zoom = {RVL_PROTO_UDP_ZOOM, RVL_CATEGORY_VOIP, "Zoom", 5, match_zoom};

void register_zoom(RVLModuleMap *mod_map) { register_protocol(&rvl_zoom, mod_map); }

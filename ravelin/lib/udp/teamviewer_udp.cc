// TeamViewer's UDP channel: 88-byte datagrams whose fourth byte is 17, in
// one or both directions.
#include "rvl_module.h"

using namespace ravelin;

static bool match_tv_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 88 && byte_of(payload, 3) == 0x17;
}

bool match_teamviewer_udp(rvl_data_t *d, rvl_module_t *) {
    return match_tv_payload(d->payload[0], d->payload_len[0]) && match_tv_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_teamviewer = {RVL_PROTO_UDP_TEAMVIEWER, RVL_CATEGORY_REMOTE, "TeamViewer_UDP", 10,
                                      match_teamviewer_udp};

void register_teamviewer_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_teamviewer, mod_map); }

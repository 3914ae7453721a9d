// Xunlei's Kankan video service over UDP on port 8080: a 68-byte request
// answered by a 180-byte reply or unanswered. Only sizes are known, so it is
// tried late.
#include "rvl_module.h"

using namespace ravelin;

static bool match_kankan_reply(uint32_t len) { return len == 180 || len == 0; }

RVL_SKIP_UNLESS(port_is(d, 8080));
bool match_kankan_udp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8080)) return false;
    if (d->payload_len[0] == 68) return match_kankan_reply(d->payload_len[1]);
    if (d->payload_len[1] == 68) return match_kankan_reply(d->payload_len[0]);
    return false;
}

static rvl_module_t rvl_kankan = {RVL_PROTO_UDP_KANKAN, RVL_CATEGORY_STREAMING, "Kankan", 100, match_kankan_udp};

void register_kankan_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_kankan, mod_map); }

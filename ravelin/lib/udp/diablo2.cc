// Diablo II's game traffic on Battle.net's port 6112: 8-byte messages
// opening 05 00 00 00 or 03 00 00 00 and 12-byte ones opening 09 00 00 00,
// each way or from one side.
#include "rvl_module.h"

using namespace ravelin;

static bool match_diablo2_message(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 8)
        return word_bytes(payload, 0x05, 0x00, 0x00, 0x00) || word_bytes(payload, 0x03, 0x00, 0x00, 0x00);
    return len == 12 && word_bytes(payload, 0x09, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 6112));
bool match_diablo2(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 6112)) return false;
    return match_diablo2_message(d->payload[0], d->payload_len[0]) &&
           match_diablo2_message(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_diablo2 = {RVL_PROTO_UDP_DIABLO2, RVL_CATEGORY_GAMING, "Diablo2", 3, match_diablo2};

void register_diablo2(RVLModuleMap *mod_map) { register_protocol(&rvl_diablo2, mod_map); }

// Xunyou's game accelerator on port 8000: two zero bytes each way. So
// little evidence that it is tried only after nearly everything else.
#include "rvl_module.h"

using namespace ravelin;

static bool match_xunyou_payload(uint32_t payload, uint32_t len) {
    return len == 2 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 8000));
bool match_xunyou(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8000)) return false;
    return match_xunyou_payload(d->payload[0], d->payload_len[0]) &&
           match_xunyou_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_xunyou = {RVL_PROTO_UDP_XUNYOU, RVL_CATEGORY_GAMING, "Xunyou", 210, match_xunyou};

void register_xunyou(RVLModuleMap *mod_map) { register_protocol(&rvl_xunyou, mod_map); }

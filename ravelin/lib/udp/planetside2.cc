// PlanetSide 2: a 35-byte session request opening 00 01 00 00 answered by a
// 21-byte reply opening 00 02.
#include "rvl_module.h"

using namespace ravelin;

static bool match_planetside_35(uint32_t payload, uint32_t len) {
    return len == 35 && word_bytes(payload, 0x00, 0x01, 0x00, 0x00);
}

// The last two bytes may hold anything: 21 bytes opening 00 02 7f 10 pass, while the same head on
// 22 bytes fails.
static bool match_planetside_21(uint32_t payload, uint32_t len) {
    return len == 21 && word_bytes(payload, 0x00, 0x02, ANY, ANY);
}

RVL_SKIP_UNLESS(length_is(d, 35));
// Either direction may hold the request, so both role assignments are tried. An unanswered request
// fails, since a silent side's length of 0 is not 21.
bool match_planetside2(rvl_data_t *d, rvl_module_t *) {
    if (match_planetside_35(d->payload[0], d->payload_len[0]) && match_planetside_21(d->payload[1], d->payload_len[1]))
        return true;
    return match_planetside_35(d->payload[1], d->payload_len[1]) &&
           match_planetside_21(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_planetside2 = {RVL_PROTO_UDP_PLANETSIDE2, RVL_CATEGORY_GAMING, "Planetside2", 17,
                                       match_planetside2};

void register_planetside2(RVLModuleMap *mod_map) { register_protocol(&rvl_planetside2, mod_map); }

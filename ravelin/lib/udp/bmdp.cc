// BMDP, a peer file-transfer protocol: a single unanswered datagram of 114
// to 117 bytes whose fourth byte goes with its size and whose third byte has
// bits 1 and 7 clear.
#include "rvl_module.h"

using namespace ravelin;

static bool match_bmdp_payload(uint32_t payload, uint32_t len) {
    const uint8_t byte3 = byte_of(payload, 2);
    const uint8_t byte4 = byte_of(payload, 3);
    if ((byte3 & 0x82) != 0) return false;
    if (byte4 == 0x2d && (len == 114 || len == 115)) return true;
    if (byte4 == 0x42 && len == 116) return true;
    return byte4 == 0x5c && len == 117;
}

RVL_SKIP_UNLESS(length_is(d, 114) || length_is(d, 115) || length_is(d, 116) || length_is(d, 117));
bool match_bmdp(rvl_data_t *d, rvl_module_t *) {
    if (silent(d, 1) && !silent(d, 0)) return match_bmdp_payload(d->payload[0], d->payload_len[0]);
    if (silent(d, 0) && !silent(d, 1)) return match_bmdp_payload(d->payload[1], d->payload_len[1]);
    return false;
}

static rvl_module_t rvl_bmdp = {RVL_PROTO_UDP_BMDP, RVL_CATEGORY_FILES, "BMDP", 70, match_bmdp};

void register_bmdp(RVLModuleMap *mod_map) { register_protocol(&rvl_bmdp, mod_map); }

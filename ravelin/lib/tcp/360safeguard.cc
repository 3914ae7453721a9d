// 360 Safeguard, a security suite: its client's 63-byte a1 00 00 00 message
// answered by a1 82 00 00; or a 00 03 00 message whose fourth byte counts the
// bytes after an eight-byte header, answered by eight zero bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_360_a1req(uint32_t payload, uint32_t len) {
    return len == 63 && word_bytes(payload, 0xa1, 0x00, 0x00, 0x00);
}

static bool match_360_a1resp(uint32_t payload, uint32_t) { return word_bytes(payload, 0xa1, 0x82, 0x00, 0x00); }

// Compared as count + 8 in 32 bits, so that neither a segment shorter than
// the header nor one longer than 263 bytes wraps into agreement.
static bool match_360_03req(uint32_t payload, uint32_t len) {
    return word_bytes(payload, 0x00, 0x03, 0x00, ANY) && static_cast<uint32_t>(byte_of(payload, 3)) + 8 == len;
}

static bool match_360_03resp(uint32_t payload, uint32_t len) { return len == 8 && payload == 0; }

RVL_SKIP_UNLESS(length_is(d, 63) || length_is(d, 8));
bool match_360safeguard(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_360_a1req, match_360_a1resp) || one_each(d, match_360_03req, match_360_03resp);
}

static rvl_module_t rvl_360safeguard = {RVL_PROTO_360SAFEGUARD, RVL_CATEGORY_SECURITY, "360Safeguard", 8,
                                        match_360safeguard};

void register_360safeguard(RVLModuleMap *mod_map) { register_protocol(&rvl_360safeguard, mod_map); }

// Xunlei's accelerated downloads through port 8080: a request of one of two
// size bands answered by a reply of about a hundred bytes, both with a fourth
// byte in 40..5f. Nearly every rule is tried before this weak one.
#include "rvl_module.h"

using namespace ravelin;

static bool fourth_byte_in_band(uint32_t payload) {
    const uint8_t b3 = byte_of(payload, 3);
    return b3 >= 0x40 && b3 <= 0x5f;
}

static bool match_xaccel_req(uint32_t payload, uint32_t len) {
    if (!fourth_byte_in_band(payload)) return false;
    return (len >= 309 && len <= 312) || (len >= 532 && len <= 542);
}

static bool match_xaccel_resp(uint32_t payload, uint32_t len) {
    return fourth_byte_in_band(payload) && len >= 104 && len <= 116;
}

RVL_SKIP_UNLESS(port_is(d, 8080));
bool match_xunlei_accel(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8080)) return false;
    if (match_xaccel_req(d->payload[0], d->payload_len[0]) && match_xaccel_resp(d->payload[1], d->payload_len[1]))
        return true;
    return match_xaccel_req(d->payload[1], d->payload_len[1]) && match_xaccel_resp(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_xunlei_accel = {RVL_PROTO_XUNLEI_ACCEL, RVL_CATEGORY_P2P, "XunleiAccelerated", 240,
                                        match_xunlei_accel};

void register_xunlei_accel(RVLModuleMap *mod_map) { register_protocol(&rvl_xunlei_accel, mod_map); }

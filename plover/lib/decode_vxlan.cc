// VXLAN: an Ethernet frame carried in UDP to port 4789 behind an 8-byte
// header (flags, reserved, 24-bit network identifier, reserved).
#include "decode_int.h"

using namespace plover_decode;

namespace {
constexpr uint16_t VXLAN_PORT = 4789;
constexpr uint32_t VXLAN_HEADER_LEN = 8;
}  // namespace

extern "C" {

uint8_t *trace_get_vxlan_from_udp(plover_udp_t *udp, uint32_t *remaining) {
    if (!udp) return nullptr;
    // the destination port must itself have been captured before it is read
    if (remaining && *remaining < 4) {
        *remaining = 0;
        return nullptr;
    }
    if (be16(bytes(udp) + 2) != VXLAN_PORT) return nullptr;
    return static_cast<uint8_t *>(trace_get_payload_from_udp(udp, remaining));
}

uint8_t *trace_get_payload_from_vxlan(uint8_t *vxlan, uint32_t *remaining) {
    if (!vxlan) return nullptr;
    if (remaining) {
        if (*remaining < VXLAN_HEADER_LEN) {
            *remaining = 0;
            return nullptr;
        }
        *remaining -= VXLAN_HEADER_LEN;
    }
    return vxlan + VXLAN_HEADER_LEN;
}

}  // extern "C"

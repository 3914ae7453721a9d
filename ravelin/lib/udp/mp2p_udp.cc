// MP2P (the network of Piolet and Blubster) over UDP, on its port 41170:
// the byte patterns its peer messages open with, or a one-way message whose
// bytes 2 and 3 are zero (away from DNS, whose headers look alike).
#include "rvl_module.h"

using namespace ravelin;

static bool match_mp2p_pattern(const rvl_data_t *d) {
    static constexpr int patterns[][4] = {
        {0x3d, 0x4a, 0xd9, ANY}, {0x3e, 0x4a, 0xd9, ANY}, {0x3d, 0x4b, 0xd9, ANY}, {0x3e, 0x4b, 0xd9, ANY},
        {ANY, 0x4b, 0xd9, 0x65}, {ANY, 0x4a, 0xd9, 0x65}, {ANY, 0x4a, 0xd6, 0x6f}, {ANY, 0x4a, 0xd6, 0x90},
    };
    for (const auto &p : patterns)
        if (match_chars_either(d, p[0], p[1], p[2], p[3])) return true;
    return false;
}

// A payload whose bytes 2 and 3 are zero.
static bool match_mp2p_zero_tail(const rvl_data_t *d, int dir) {
    return !silent(d, dir) && bytes(d, dir, ANY, ANY, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 41170));
bool match_mp2p_udp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 41170)) return false;
    if (match_mp2p_pattern(d)) return true;
    if (port_is(d, 53)) return false;
    if (match_mp2p_zero_tail(d, 0)) return silent(d, 1);
    return match_mp2p_zero_tail(d, 1) && silent(d, 0);
}

static rvl_module_t rvl_mp2p_udp = {RVL_PROTO_UDP_MP2P, RVL_CATEGORY_P2P, "MP2P_UDP", 4, match_mp2p_udp};

void register_mp2p_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_mp2p_udp, mod_map); }

// NetBIOS over UDP: the name service on port 137 (a query or registration
// of a known flags-and-size shape, answered by a positive response with the
// same transaction identifier, or unanswered; or a lone positive response)
// and the datagram service on port 138 (a one-way direct or broadcast
// datagram).
#include "rvl_module.h"

using namespace ravelin;

// The flags (bytes 2-3) and sizes of the name service requests seen in use.
static bool match_netbios_name_req(uint32_t payload, uint32_t len) {
    struct Shape {
        uint8_t flags_hi, flags_lo;
        uint32_t len;
    };
    static constexpr Shape shapes[] = {{0x00, 0x00, 20}, {0x00, 0x00, 33}, {0x00, 0x00, 50}, {0x01, 0x00, 50},
                                       {0x01, 0x10, 50}, {0x40, 0x00, 68}, {0x29, 0x10, 68}};
    for (const Shape &s : shapes)
        if (len == s.len && word_bytes(payload, ANY, ANY, s.flags_hi, s.flags_lo)) return true;
    return false;
}

// A positive authoritative response to the request req.
static bool match_netbios_name_resp(uint32_t resp, uint32_t req) {
    return word_bytes(resp, ANY, ANY, 0x84, 0x00) && be16_of(resp, 0) == be16_of(req, 0);
}

// A direct unique, direct group or broadcast datagram.
static bool match_netbios_datagram(uint32_t payload) {
    if (byte_of(payload, 0) != 0x11) return false;
    const uint8_t flags = byte_of(payload, 1);
    return flags == 0x02 || flags == 0x06 || flags == 0x0e;
}

static bool match_name_resp_only(const rvl_data_t *d) {
    return !both_carry(d) && port_is(d, 137) && match_chars_either(d, ANY, ANY, 0x84, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 137) || port_is(d, 138));
bool match_netbios_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_netbios_name_req(d->payload[0], d->payload_len[0])) {
        if (!port_is(d, 137)) return false;
        if (match_netbios_name_resp(d->payload[1], d->payload[0])) return true;
        if (silent(d, 1)) return true;
    }
    if (match_netbios_name_req(d->payload[1], d->payload_len[1])) {
        if (!port_is(d, 137)) return false;
        if (match_netbios_name_resp(d->payload[0], d->payload[1])) return true;
        if (silent(d, 0)) return true;
    }
    if (match_netbios_datagram(d->payload[0])) {
        if (!port_is(d, 138)) return false;
        if (silent(d, 1)) return true;
    }
    if (match_netbios_datagram(d->payload[1])) {
        if (!port_is(d, 138)) return false;
        return silent(d, 0);
    }
    return match_name_resp_only(d);
}

static rvl_module_t rvl_netbios_udp = {RVL_PROTO_UDP_NETBIOS, RVL_CATEGORY_SERVICES, "NetBIOS_UDP", 5,
                                       match_netbios_udp};

void register_netbios_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_netbios_udp, mod_map); }

// NTP on port 123: a packet of one of the usual request sizes with a version
// of 1 to 4 in its first byte, answered by a packet in any mode but client
// (or not answered); an old version-0 request; a lone 48-byte reply.
#include "rvl_module.h"

using namespace ravelin;

// The first byte holds leap indicator (2 bits), version (3) and mode (3).
static unsigned ntp_version(uint32_t payload) { return (byte_of(payload, 0) >> 3) & 7; }
static unsigned ntp_mode(uint32_t payload) { return byte_of(payload, 0) & 7; }
static bool known_version(uint32_t payload) { return ntp_version(payload) >= 1 && ntp_version(payload) <= 4; }

static bool match_ntp_request(uint32_t payload, uint32_t len) {
    return (len == 48 || len == 64 || len == 68) && known_version(payload);
}

static bool match_version0_request(uint32_t payload, uint32_t len) {
    return len == 48 && byte_of(payload, 0) == 0x00 && byte_of(payload, 1) <= 4;
}

static bool match_ntp_response(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return known_version(payload) && ntp_mode(payload) != 3;
}

RVL_SKIP_UNLESS(port_is(d, 123));
bool match_ntp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 123)) return false;
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_ntp_request(p0, l0) && match_ntp_response(p1, l1)) return true;
    if (match_ntp_request(p1, l1) && match_ntp_response(p0, l0)) return true;
    if (match_version0_request(p0, l0) && match_ntp_response(p1, l1)) return true;
    if (match_version0_request(p1, l1) && match_ntp_response(p0, l0)) return true;
    if (l0 == 48 && match_ntp_response(p0, l0) && silent(d, 1)) return true;
    return l1 == 48 && match_ntp_response(p1, l1) && silent(d, 0);
}

static rvl_module_t rvl_ntp = {RVL_PROTO_UDP_NTP, RVL_CATEGORY_SERVICES, "NTP", 2, match_ntp};

void register_ntp(RVLModuleMap *mod_map) { register_protocol(&rvl_ntp, mod_map); }

// H1Z1: a session request opening 00 01 00 00 (25 or 35 bytes) and its
// answer, 21 bytes opening 00 02 or 6 bytes opening 00 15.
#include "rvl_module.h"

using namespace ravelin;

static bool match_h1z1_req1(uint32_t payload, uint32_t len) {
    return len == 25 && word_bytes(payload, 0x00, 0x01, 0x00, 0x00);
}

static bool match_h1z1_resp1(uint32_t payload, uint32_t len) {
    return len == 21 && word_bytes(payload, 0x00, 0x02, ANY, ANY);
}

// Shares its four opening bytes with the 25-byte request, so only the length tells which answer is
// due.
static bool match_h1z1_req2(uint32_t payload, uint32_t len) {
    return len == 35 && word_bytes(payload, 0x00, 0x01, 0x00, 0x00);
}

// The last two bytes of the head are left free; the length and the first two decide.
static bool match_h1z1_resp2(uint32_t payload, uint32_t len) {
    return len == 6 && word_bytes(payload, 0x00, 0x15, ANY, ANY);
}

RVL_SKIP_UNLESS(length_is(d, 25) || length_is(d, 35));
bool match_h1z1(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    if (match_h1z1_req1(p0, len0) && match_h1z1_resp1(p1, len1)) return true;
    if (match_h1z1_req1(p1, len1) && match_h1z1_resp1(p0, len0)) return true;
    if (match_h1z1_req2(p0, len0) && match_h1z1_resp2(p1, len1)) return true;
    return match_h1z1_req2(p1, len1) && match_h1z1_resp2(p0, len0);
}

static rvl_module_t rvl_h1z1 = {RVL_PROTO_UDP_H1Z1, RVL_CATEGORY_GAMING, "H1Z1", 25, match_h1z1};

void register_h1z1(RVLModuleMap *mod_map) { register_protocol(&rvl_h1z1, mod_map); }

// World of Warcraft: the login request 00 08 carries a little-endian count of
// the bytes after its header, answered by a 119-byte challenge or not yet;
// or the 50-byte server greeting "0\0WO", met by silence or by another.
#include "rvl_module.h"

using namespace ravelin;

// The count is compared as count + 4 so that a segment shorter than the
// header cannot wrap into agreement.
static bool match_wow_request(uint32_t payload, uint32_t len) {
    return word_bytes(payload, 0x00, 0x08, ANY, 0x00) && static_cast<uint32_t>(le16_of(payload, 2)) + 4 == len;
}

static bool match_wow_response(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 119 && word_bytes(payload, 0x00, 0x00, 0x00, ANY));
}

static bool match_wow_s2c(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 50 && word_bytes(payload, 0x30, 0x00, 0x57, 0x4f));
}

bool match_wow(rvl_data_t *d, rvl_module_t *) {
    if (match_wow_request(d->payload[0], d->payload_len[0]) && match_wow_response(d->payload[1], d->payload_len[1]))
        return true;
    if (match_wow_request(d->payload[1], d->payload_len[1]) && match_wow_response(d->payload[0], d->payload_len[0]))
        return true;
    return match_wow_s2c(d->payload[0], d->payload_len[0]) && match_wow_s2c(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_wow = {RVL_PROTO_WOW, RVL_CATEGORY_GAMING, "WorldOfWarcraft", 4, match_wow};

void register_wow(RVLModuleMap *mod_map) { register_protocol(&rvl_wow, mod_map); }

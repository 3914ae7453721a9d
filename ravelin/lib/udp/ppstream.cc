// PPStream: each direction is silent, a 5-byte "echo", or a message of a
// known type (bytes 2-3) whose first two bytes, least significant first,
// state its length with or without a 4-byte trailer.
#include "rvl_module.h"

using namespace ravelin;

static bool ppstream_pattern(uint32_t payload) {
    static constexpr uint8_t types[][2] = {{0x43, 0x00}, {0x43, 0x22}, {0x43, 0x23}, {0x43, 0x32}, {0x43, 0x46},
                                           {0x43, 0x47}, {0x43, 0x49}, {0x43, 0x4d}, {0x43, 0x4c}, {0x44, 0x73},
                                           {0x44, 0xb2}, {0x44, 0xb5}, {0x55, 0x72}, {0x55, 0x75}, {0x55, 0xb3}};
    for (const auto &t : types)
        if (word_bytes(payload, ANY, ANY, t[0], t[1])) return true;
    return false;
}

static bool match_ppstream_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 5 && word_is(payload, "echo")) return true;
    if (!ppstream_pattern(payload)) return false;
    // Summed rather than subtracted, so a payload shorter than four bytes
    // cannot wrap round into a match.
    const uint32_t rep_len = le16_of(payload, 0);
    return rep_len == len || rep_len + 4 == len;
}

bool match_ppstream(rvl_data_t *d, rvl_module_t *) {
    return match_ppstream_payload(d->payload[0], d->payload_len[0]) &&
           match_ppstream_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_ppstream = {RVL_PROTO_UDP_PPSTREAM, RVL_CATEGORY_P2PTV, "PPStream", 5, match_ppstream};

void register_ppstream(RVLModuleMap *mod_map) { register_protocol(&rvl_ppstream, mod_map); }

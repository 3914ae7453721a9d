// Tencent QQ over UDP: its chat protocol (version 02 0f 5f, the login
// exchanges of known sizes, or matching 02 datagrams on port 8000), its
// video channel (28 both ways), or two packets whose header states their
// own length and that agree in their fourth byte.
#include "rvl_module.h"

using namespace ravelin;

static bool both_begin(const rvl_data_t *d, Pattern head) { return match_str_both(d, head, head); }

static bool match_qq_chat(const rvl_data_t *d) {
    const Pattern version = Pattern::of(0x02, 0x0f, 0x5f, 0x00);
    if (both_begin(d, version)) return true;
    if (match_str_either(d, version) && either_silent(d)) return true;
    if (both_begin(d, Pattern::of(0x02, 0x01, 0x00, 0x00)) && lengths_are(d, 75, 43)) return true;
    if (both_begin(d, Pattern::of(0x02, 0x02, 0x00, 0x00)) && lengths_are(d, 83, 43)) return true;
    if (both_begin(d, Pattern::of(0x02, 0x03, 0x00, 0x00)) && lengths_are(d, 83, 43)) return true;
    return d->payload[0] == d->payload[1] && byte_of(d->payload[0], 0) == 0x02 && port_is(d, 8000);
}

static bool match_qq_video(const rvl_data_t *d) { return both_begin(d, "\x28"); }

// Bytes 1-2, in network order, are the datagram's length.
static bool match_qq_length(uint32_t payload, uint32_t len) {
    if (be16_of(payload, 1) != len) return false;
    return byte_of(payload, 0) == 0x02 || (byte_of(payload, 0) == 0x3e && byte_of(payload, 3) == 0x02);
}

bool match_qq(rvl_data_t *d, rvl_module_t *) {
    if (match_qq_chat(d)) return true;
    if (match_qq_video(d)) return true;
    if (byte_of(d->payload[0], 3) != byte_of(d->payload[1], 3)) return false;
    return match_qq_length(d->payload[0], d->payload_len[0]) && match_qq_length(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_qq = {RVL_PROTO_UDP_QQ, RVL_CATEGORY_CHAT, "QQ", 23, match_qq};

void register_qq(RVLModuleMap *mod_map) { register_protocol(&rvl_qq, mod_map); }

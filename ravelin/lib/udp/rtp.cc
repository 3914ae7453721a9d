// RTP: version-2 media packets without padding or contributing sources, both
// ways with the same first two bytes, one way in one of the usual codec
// sizes, or answered by a STUN binding response or keepalive.
#include "rvl_module.h"

using namespace ravelin;

// A lone direction must have one of the packet sizes common codecs produce;
// the extension bit (0x10) is left free.
static bool match_rtp_payload(uint32_t payload, uint32_t len, uint32_t other_len) {
    if (other_len == 0 && len != 24 && len != 31 && len != 32 && len != 92 && len != 172) return false;
    return (byte_of(payload, 0) & ~0x10) == 0x80;
}

static bool match_stun_response(uint32_t payload, uint32_t len) {
    if (len == 28 && word_bytes(payload, 0x00, 0x01, 0x00, 0x08)) return true;
    return len == 12 && word_bytes(payload, 0x00, 0x11, 0x00, 0x00);
}

bool match_rtp(rvl_data_t *d, rvl_module_t *) {
    // One-sided traffic from the DNS port is a resolver's, whatever it holds.
    if (d->client_port == 53 && either_silent(d)) return false;
    if (match_rtp_payload(d->payload[0], d->payload_len[0], d->payload_len[1])) {
        if (match_stun_response(d->payload[1], d->payload_len[1])) return true;
        if (match_rtp_payload(d->payload[1], d->payload_len[1], d->payload_len[0]))
            return be16_of(d->payload[0], 0) == be16_of(d->payload[1], 0);
        if (silent(d, 1)) return true;
    }
    if (match_rtp_payload(d->payload[1], d->payload_len[1], d->payload_len[0]))
        return match_stun_response(d->payload[0], d->payload_len[0]) || silent(d, 0);
    return false;
}

static rvl_module_t rvl_rtp = {RVL_PROTO_UDP_RTP, RVL_CATEGORY_VOIP, "RTP", 33, match_rtp};

void register_rtp(RVLModuleMap *mod_map) { register_protocol(&rvl_rtp, mod_map); }

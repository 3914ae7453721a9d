// GTP, the GPRS tunnelling protocol: each direction is silent or a version 1
// echo request whose length field equals the datagram's length.
#include "rvl_module.h"

using namespace ravelin;

static bool match_gtp_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    // version 1, protocol type 1 in the high four bits; message type 1
    const bool echo_request = (byte_of(payload, 0) >> 4) == 0x3 && byte_of(payload, 1) == 0x01;
    return echo_request && len == uint32_t{be16_of(payload, 2)};
}

bool match_gprs_tunnel(rvl_data_t *d, rvl_module_t *) {
    return match_gtp_payload(d->payload[0], d->payload_len[0]) && match_gtp_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_gprs_tunnel = {RVL_PROTO_UDP_GPRS_TUNNEL, RVL_CATEGORY_TUNNELLING, "GPRS_Tunnelling", 10,
                                       match_gprs_tunnel};

void register_gprs_tunnel(RVLModuleMap *mod_map) { register_protocol(&rvl_gprs_tunnel, mod_map); }

// FASP, Aspera's bulk transfer over UDP port 33001: the sender's datagram
// carries 21 00 00 after a first byte, the 64-byte answer 20 00 00 after the
// same first byte.
#include "rvl_module.h"

using namespace ravelin;

static bool match_fasp_out(uint32_t payload, uint32_t) { return word_bytes(payload, ANY, 0x21, 0x00, 0x00); }

static bool match_fasp_in(uint32_t payload, uint32_t len) {
    return len == 64 && word_bytes(payload, ANY, 0x20, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 33001));
bool match_fasp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 33001)) return false;
    if (byte_of(d->payload[0], 0) != byte_of(d->payload[1], 0)) return false;
    if (match_fasp_out(d->payload[0], d->payload_len[0]) && match_fasp_in(d->payload[1], d->payload_len[1]))
        return true;
    return match_fasp_out(d->payload[1], d->payload_len[1]) && match_fasp_in(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_fasp = {RVL_PROTO_UDP_FASP, RVL_CATEGORY_FILES, "FASP", 16, match_fasp};

void register_fasp(RVLModuleMap *mod_map) { register_protocol(&rvl_fasp, mod_map); }

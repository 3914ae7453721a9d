// Akamai's UDP transfer on port 1485: a one-way stream whose first datagram
// is at least 200 bytes and opens 02 24.
#include "rvl_module.h"

using namespace ravelin;

static bool match_akamai_out(uint32_t payload, uint32_t len) {
    return len > 199 && word_bytes(payload, 0x02, 0x24, ANY, ANY);
}

RVL_SKIP_UNLESS(port_is(d, 1485));
bool match_akamai_transfer(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 1485)) return false;
    if (silent(d, 1) && !silent(d, 0)) return match_akamai_out(d->payload[0], d->payload_len[0]);
    if (silent(d, 0) && !silent(d, 1)) return match_akamai_out(d->payload[1], d->payload_len[1]);
    return false;
}

static rvl_module_t rvl_akamai_transfer = {RVL_PROTO_UDP_AKAMAI_TRANSFER, RVL_CATEGORY_CDN, "AkamaiTransfer", 15,
                                           match_akamai_transfer};

void register_akamai_transfer(RVLModuleMap *mod_map) { register_protocol(&rvl_akamai_transfer, mod_map); }

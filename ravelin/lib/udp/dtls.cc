// Datagram TLS: application data records opening with 17 01 00 00, both
// ways or from one side only.
#include "rvl_module.h"

using namespace ravelin;

static bool match_dtls_record(uint32_t payload) { return word_bytes(payload, 0x17, 0x01, 0x00, 0x00); }

RVL_SKIP_UNLESS(leads_with(d, 0x17));
bool match_dtls(rvl_data_t *d, rvl_module_t *) {
    if (match_dtls_record(d->payload[0])) return silent(d, 1) || match_dtls_record(d->payload[1]);
    if (match_dtls_record(d->payload[1])) return silent(d, 0);
    return false;
}

static rvl_module_t rvl_dtls = {RVL_PROTO_UDP_DTLS, RVL_CATEGORY_ENCRYPT, "DTLS", 100, match_dtls};

void register_dtls(RVLModuleMap *mod_map) { register_protocol(&rvl_dtls, mod_map); }

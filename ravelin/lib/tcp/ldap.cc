// LDAP: every message is a BER sequence (30) whose length, in the short form
// or in one or two length bytes, covers exactly the rest of the first segment;
// a short-form message goes on with its one-byte message identifier (02 01).
// Both directions must look like that, or be silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_ldap_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (byte_of(payload, 0) != 0x30) return false;
    const uint32_t form = byte_of(payload, 1);
    const uint32_t b2 = byte_of(payload, 2), b3 = byte_of(payload, 3);
    if (form < 0x80) return b2 == 0x02 && b3 == 0x01 && len <= 255 && len == form + 2;
    if (form == 0x81) return b3 == 0x02 && len <= 255 && len == b2 + 3;
    // two length bytes: summed in 32 bits, so a stated length near 65535
    // cannot wrap round to a short segment's length
    if (form == 0x82) return len == (b2 * 256 + b3) + 4;
    return false;
}

bool match_ldap(rvl_data_t *d, rvl_module_t *) {
    return match_ldap_payload(d->payload[0], d->payload_len[0]) &&
           match_ldap_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_ldap = {RVL_PROTO_LDAP, RVL_CATEGORY_SERVICES, "LDAP", 3, match_ldap};

void register_ldap(RVLModuleMap *mod_map) { register_protocol(&rvl_ldap, mod_map); }

// Active Directory's connectionless LDAP: each direction is silent or opens
// a BER sequence with a four-byte length (30 84 00 00), on any port. A
// one-sided flow on the DNS port is left to the DNS modules.
#include "rvl_module.h"

using namespace ravelin;

static bool match_ldap_ad_payload(uint32_t payload, uint32_t len) {
    return len == 0 || word_bytes(payload, 0x30, 0x84, 0x00, 0x00);
}

bool match_ldap_ad(rvl_data_t *d, rvl_module_t *) {
    if (either_silent(d) && port_is(d, 53)) return false;
    return match_ldap_ad_payload(d->payload[0], d->payload_len[0]) &&
           match_ldap_ad_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_ldap_ad = {RVL_PROTO_UDP_LDAP_AD, RVL_CATEGORY_SERVICES, "LDAP_AD", 5, match_ldap_ad};

void register_ldap_ad(RVLModuleMap *mod_map) { register_protocol(&rvl_ldap_ad, mod_map); }

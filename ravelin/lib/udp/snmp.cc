// SNMP: each direction is silent or one BER sequence whose encoded length
// covers exactly the rest of the datagram (in the short form followed by the
// one-byte version integer). No port is needed.
#include "rvl_module.h"

using namespace ravelin;

// Lengths are compared as header plus field in 32 bits, so a datagram
// shorter than the header cannot wrap into a match.
static bool match_snmp_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (byte_of(payload, 0) != 0x30) return false;
    const uint32_t length_byte = byte_of(payload, 1);
    if (length_byte < 0x80)
        return word_bytes(payload, ANY, ANY, 0x02, 0x01) && length_byte + 2 == len;
    if (length_byte == 0x81) return byte_of(payload, 3) == 0x02 && uint32_t{byte_of(payload, 2)} + 3 == len;
    if (length_byte == 0x82) return uint32_t{be16_of(payload, 2)} + 4 == len;
    return false;
}

bool match_snmp(rvl_data_t *d, rvl_module_t *) {
    return match_snmp_payload(d->payload[0], d->payload_len[0]) && match_snmp_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_snmp = {RVL_PROTO_UDP_SNMP, RVL_CATEGORY_MONITORING, "SNMP", 3, match_snmp};

void register_snmp(RVLModuleMap *mod_map) { register_protocol(&rvl_snmp, mod_map); }

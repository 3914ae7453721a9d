// DNS over TCP: a query and its answer told by their headers, as over UDP;
// or, on the DNS port, two messages whose two-byte length prefixes agree with
// their segments and which carry the same identifier behind the prefix.
#include "rvl_module.h"

using namespace ravelin;

// A prefix of at most 1279 that does not count the rest of the segment. A
// longer message need not fit into its first segment, so its prefix is not
// compared. Compared as prefix + 2 against the length, so that a segment of
// fewer than two bytes cannot wrap into agreement.
static bool prefix_disagrees(uint32_t payload, uint32_t len) {
    const uint32_t stated = be16_of(payload, 0);
    return stated <= 1279 && stated + 2 != len;
}

static bool match_dns_tcp_length(const rvl_data_t *d) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    // a segment of exactly two bytes is the prefix alone
    if (l0 != 2 && prefix_disagrees(d->payload[0], l0)) return false;
    if (l1 == 2) return true;
    if (prefix_disagrees(d->payload[1], l1)) return false;
    if (l0 <= 2 || l1 <= 2) return true;
    // the identifiers behind the prefixes
    return be16_of(d->payload[0], 2) == be16_of(d->payload[1], 2);
}

bool match_tcp_dns(rvl_data_t *d, rvl_module_t *) {
    if (match_dns(d)) return true;
    if (!both_carry(d) || !port_is(d, 53)) return false;
    return match_dns_tcp_length(d);
}

static rvl_module_t rvl_dns = {RVL_PROTO_DNS, RVL_CATEGORY_SERVICES, "DNS_TCP", 6, match_tcp_dns};

void register_dns_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_dns, mod_map); }

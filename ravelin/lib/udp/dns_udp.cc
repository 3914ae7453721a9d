// DNS over UDP, on port 53: a query and its answer by the shared DNS test,
// or a recursive query (flags 01 00) recorded against a no-error answer
// (81 80) that belongs to another query of the flow, as when a retried query
// is answered before the first.
#include "rvl_module.h"

using namespace ravelin;

static bool match_recursive_query(uint32_t payload) { return word_bytes(payload, ANY, ANY, 0x01, 0x00); }
static bool match_no_error_answer(uint32_t payload) { return word_bytes(payload, ANY, ANY, 0x81, 0x80); }

// A query and an answer whose identifiers need not agree, whichever was
// seen first.
static bool match_reordered_dns(const rvl_data_t *d) {
    if (match_recursive_query(d->payload[0]) && match_no_error_answer(d->payload[1])) return true;
    return match_no_error_answer(d->payload[0]) && match_recursive_query(d->payload[1]);
}

RVL_SKIP_UNLESS(port_is(d, 53));
bool match_dns_udp(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 53)) return false;
    if (match_dns(d)) return true;
    return match_reordered_dns(d);
}

static rvl_module_t rvl_dns_udp = {RVL_PROTO_UDP_DNS, RVL_CATEGORY_SERVICES, "DNS", 10, match_dns_udp};

void register_dns_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_dns_udp, mod_map); }

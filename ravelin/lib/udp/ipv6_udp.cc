// IPv6 carried directly in UDP: the datagrams open with an IPv6 header of
// traffic class 0 and no flow label (60 00 00 00), both ways or one way; a
// one-way flow on the DNS port is not taken.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern ipv6_head = Pattern::of(0x60, 0x00, 0x00, 0x00);

RVL_SKIP_UNLESS(leads_with(d, 0x60));
bool match_ipv6_udp(rvl_data_t *d, rvl_module_t *) {
    if (d->payload_len[0] <= 3 && d->payload_len[1] <= 3) return false;
    if (match_str_both(d, ipv6_head, ipv6_head)) return true;
    if (port_is(d, 53)) return false;
    if (starts_with(d, 0, ipv6_head) && silent(d, 1)) return true;
    return starts_with(d, 1, ipv6_head) && silent(d, 0);
}

static rvl_module_t rvl_ipv6_udp = {RVL_PROTO_UDP_IPV6, RVL_CATEGORY_TUNNELLING, "UDP_IPv6", 4, match_ipv6_udp};

void register_ipv6_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_ipv6_udp, mod_map); }

// ZeroAccess botnet peers over UDP: on one of the ports the bot uses, a
// 16-byte peer query answered by a peer list of one of the known sizes, or
// (on 16464 only) left unanswered. An all-zero first word is never a query.
#include "rvl_module.h"

using namespace ravelin;

static bool zeroaccess_port(uint16_t port) {
    return port == 16464 || port == 16465 || port == 16470 || port == 16471;
}

static bool using_zeroaccess_port(const rvl_data_t *d) {
    return zeroaccess_port(d->server_port) || zeroaccess_port(d->client_port);
}

// A direction that starts with four zero bytes must have carried nothing.
static bool zero_head_only_when_silent(const rvl_data_t *d, int dir) {
    return !word_is(d->payload[dir], Pattern::of(0, 0, 0, 0)) || silent(d, dir);
}

static bool match_peer_list_len(uint32_t len) { return len == 568 || len == 848 || len == 988; }

RVL_SKIP_UNLESS((port_is(d, 16464) || port_is(d, 16465) || port_is(d, 16470) || port_is(d, 16471)) && length_is(d, 16));
bool match_zeroaccess_udp(rvl_data_t *d, rvl_module_t *) {
    if (!using_zeroaccess_port(d)) return false;
    if (!zero_head_only_when_silent(d, 0) || !zero_head_only_when_silent(d, 1)) return false;
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if ((l0 == 16 && match_peer_list_len(l1)) || (l1 == 16 && match_peer_list_len(l0))) return true;
    if ((l0 == 16 && l1 == 0) || (l1 == 16 && l0 == 0)) return port_is(d, 16464);
    return false;
}

static rvl_module_t rvl_zeroaccess_udp = {RVL_PROTO_UDP_ZEROACCESS, RVL_CATEGORY_MALWARE, "ZeroAccess_UDP", 40,
                                          match_zeroaccess_udp};

void register_zeroaccess_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_zeroaccess_udp, mod_map); }

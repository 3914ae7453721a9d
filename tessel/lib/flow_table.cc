// Matching packets to flows: building the key from the packet and its
// direction, finding or creating the flow, and mapping ICMP errors to the
// flows they quote.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "slab_pool.h"
#include "tessel_int.h"

// Turns packets into flow keys, finds the flow for a key and creates one when the packet may start
// it. A packet passes the configured filters first; ICMP errors then branch off to the flow they
// quote, and other packets go on to key building, lookup and, on a miss, creation, which enters
// the flow in both the table and an expiry list. Matching does not set a deadline, so a new flow
// is due at once until its timeout is updated. Flow memory is taken and returned through one pair
// of functions, whichever allocator the build uses.
TesselState tsl_global;

constinit SlabPool<Flow> tsl_flow_pool;

static_assert(sizeof(Flow) <= 48, "a flow grew");

Flow *tsl_new_flow(const FlowId &key, uint64_t hash) {
    FlowKey stored;
    if (!FlowIdOps::store(key, hash, &stored)) return nullptr;
    uint32_t ref;
    Flow *flow = tsl_flow_pool.make_ref(&ref, stored);
    if (!flow) {
        FlowIdOps::unstore(stored);
        return nullptr;
    }
    flow->pool_ref = ref;
    return flow;
}

void tsl_free_flow(Flow *flow) {
    if (!flow) return;
    FlowIdOps::unstore(flow->id);
    tsl_flow_pool.destroy_ref(flow, flow->pool_ref);
}

Flow::Flow(const FlowKey &key)
    : id(key),
      flow_state(FLOW_STATE_NONE),
      saw_rst(false),
      expired(false),
      saw_outbound(false),
      expire_place(0),
      extended(false),
      expire_time(0),
      list_prev(0),
      list_next(0) {}

namespace {

// Reads big-endian bytes at any alignment: 0x01 0xBB gives 443.
uint16_t read16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// Gives 0 when VLAN keys are off, or when the frame is not Ethernet or carries no 0x8100 tag. The
// mask drops the four bits above the ID: 0x6064 becomes 0x064, VLAN 100.
uint16_t extract_vlan_id(plover_packet_t *packet) {
    if (!tsl_state().config.key_vlan) return 0;
    plover_linktype_t linktype;
    uint32_t remaining = 0;
    void *link = trace_get_layer2(packet, &linktype, &remaining);
    if (!link || linktype != TRACE_TYPE_ETH) return 0;
    uint16_t ethertype = 0;
    uint8_t *payload = static_cast<uint8_t *>(trace_get_payload_from_layer2(link, linktype, &ethertype, &remaining));
    if (!payload || remaining < 4 || ethertype != 0x8100) return 0;
    return read16(payload) & 0x0FFF;
}

bool private_ip4(uint32_t addr) { return tsl_private_ip4(reinterpret_cast<const uint8_t *>(&addr)); }

// The flow an ICMP or ICMPv6 message quotes, given the bytes after its
// 8-byte header.
Flow *icmp_find_original_flow(uint8_t *quoted, uint32_t remaining) {
    tsl_quoted_t q;
    if (!tsl_icmp_quoted(quoted, remaining, &q)) return nullptr;
    if (q.v6)
        return tsl_find_managed_flow6(const_cast<uint8_t *>(q.src), const_cast<uint8_t *>(q.dst), q.sport, q.dport,
                                      q.proto);
    uint32_t src4, dst4;
    std::memcpy(&src4, q.src, 4);
    std::memcpy(&dst4, q.dst, 4);
    return tsl_find_managed_flow(src4, dst4, q.sport, q.dport, q.proto);
}

Flow *find_flow(const FlowId &key) { return tsl_state().active_flows.find(key); }

Flow *create_flow(const FlowId &key, uint64_t hash, flow_state_t state, ExpireList *list, bool *is_new_flow) {
    TesselState &s = tsl_state();
    Flow *flow = tsl_new_flow(key, hash);
    if (!flow) return nullptr;
    if (!s.active_flows.insert(flow, hash)) {
        tsl_free_flow(flow);
        return nullptr;
    }
    list->push_front(flow);
    flow->flow_state = state;
    flow->expire_place = s.place_of(list);
    // a flow that was never refreshed is due at once; behind others in its
    // list it is reached when it becomes the back
    if (list->size() == 1) s.next_due = 0;
    s.next_conn_id++;
    *is_new_flow = true;
    return flow;
}

}  // namespace

// Each option takes a pointer to a bool. It is read before the option is known, so it must be
// valid even for an unknown option, which returns 0.
extern "C" int tsl_set_config_option(tsl_config_t opt, void *value) {
    tsl_config_opts &c = tsl_state().config;
    bool v = *static_cast<bool *>(value);
    switch (opt) {
        case TSL_CONFIG_IGNORE_RFC1918: c.ignore_rfc1918 = v; break;
        case TSL_CONFIG_TCP_TIMEWAIT: c.tcp_timewait = v; break;
        case TSL_CONFIG_SHORT_UDP: c.short_udp = v; break;
        case TSL_CONFIG_VLAN: c.key_vlan = v; break;
        case TSL_CONFIG_IGNORE_ICMP_ERROR: c.ignore_icmp_errors = v; break;
        case TSL_CONFIG_DISABLE_IPV4: c.disable_ipv4 = v; break;
        case TSL_CONFIG_DISABLE_IPV6: c.disable_ipv6 = v; break;
        case TSL_CONFIG_TCP_ANYSTART: c.tcp_anystart = v; break;
        default: return 0;
    }
    return 1;
}

extern "C" Flow *tsl_match_packet_to_flow(plover_packet_t *packet, uint8_t dir, bool *is_new_flow) {
    tsl_packet_view_t view;
    tsl_view_packet(packet, &view);
    return tsl_match_packet_to_flow(view, dir, is_new_flow, nullptr);
}

namespace {

// Why a packet has no flow, before any lookup; TSL_MATCH_FLOW when it may
// have one.
tsl_match_t refusal(const tsl_packet_view_t &v, const tsl_config_opts &cfg) {
    // the view has the addresses of an IP header that its link layer names
    // and that holds them: the tests of the link layer and the version
    // nibble below are passed
    if (__builtin_expect(!v.src, 0)) {
        if (!v.l3 || v.l3_remaining < 1) return TSL_MATCH_NOT_IP;
        const uint8_t version = v.l3[0] >> 4;
        // a link layer that names one family and a version nibble that says
        // another: the header is not IP at all
        if ((v.ethertype == 0x0800 && version != 4) || (v.ethertype == 0x86DD && version != 6))
            return TSL_MATCH_NOT_IP;
        if (v.v6 ? cfg.disable_ipv6 : cfg.disable_ipv4) return TSL_MATCH_DISABLED;
        if (v.ethertype != 0x0800 && v.ethertype != 0x86DD) return TSL_MATCH_NOT_IP;
        // the addresses are read below; the header must hold them
        return TSL_MATCH_TRUNCATED;
    }
    if (v.v6 ? cfg.disable_ipv6 : cfg.disable_ipv4) return TSL_MATCH_DISABLED;
    if (!v.v6 && cfg.ignore_rfc1918 && (tsl_private_ip4(v.src) || tsl_private_ip4(v.dst))) return TSL_MATCH_PRIVATE;
    const uint8_t proto = v.trans_proto;
    if ((proto == 6 || proto == 17) && v.sport == 0 && v.dport == 0) return TSL_MATCH_NO_PORTS;
    return TSL_MATCH_FLOW;
}


// The key of a packet's flow: side a the external endpoint, side b the
// local one.
FlowId packet_key(const tsl_packet_view_t &v, uint8_t dir, bool icmp, uint8_t stored_proto, uint64_t conn_id) {
    const uint16_t vlan_id = extract_vlan_id(v.packet);
    const bool in = dir == 1;
    // ICMP has no ports: its direction alone orders the addresses
    const bool a_is_src = icmp ? dir != 0 : in;
    const uint16_t sport = icmp ? 0 : v.sport, dport = icmp ? 0 : v.dport;
    const uint8_t *a = a_is_src ? v.src : v.dst, *b = a_is_src ? v.dst : v.src;
    const uint16_t pa = a_is_src ? sport : dport, pb = a_is_src ? dport : sport;
    if (v.v6) return FlowIdOps::make6(a, b, pa, pb, stored_proto, vlan_id, conn_id, dir);
    uint32_t a4, b4;
    std::memcpy(&a4, a, 4);
    std::memcpy(&b4, b, 4);
    return FlowIdOps::make4(a4, b4, pa, pb, stored_proto, vlan_id, conn_id, dir);
}

}  // namespace

Flow *tsl_match_packet_to_flow(const tsl_packet_view_t &v, uint8_t dir, bool *is_new_flow, tsl_match_t *result) {
    tsl_match_t dummy;
    tsl_match_t &why = result ? *result : dummy;
    TesselState &s = tsl_state();
    const tsl_config_opts &cfg = s.config;
    why = refusal(v, cfg);
    if (why != TSL_MATCH_FLOW) return nullptr;

    const uint8_t trans_proto = v.trans_proto;
    const bool icmp = trans_proto == 1 || trans_proto == 58;
    const uint8_t stored_proto = v.v6 ? trans_proto : v.l3[9];
    const bool in = dir == 1;

    // ICMP errors and time-exceeded messages speak of another flow: they are
    // recognised before the lookup, so an error between two hosts that also
    // exchanged echoes still reaches the flow it quotes.
    plover_icmp_t *icmp_hdr = icmp && v.t_remaining >= 4 ? reinterpret_cast<plover_icmp_t *>(v.transport) : nullptr;
    if (icmp_hdr) {
        const tsl_icmp_kind_t kind = tsl_icmp_kind(trans_proto, icmp_hdr->type);
        if (kind != TSL_ICMP_OTHER) {
            uint32_t rem = v.t_remaining;
            uint8_t *quoted = static_cast<uint8_t *>(trace_get_payload_from_icmp(icmp_hdr, &rem));
            Flow *orig = icmp_find_original_flow(quoted, quoted ? rem : 0);
            if (kind == TSL_ICMP_TIME_EXCEEDED && orig) {
                why = TSL_MATCH_QUOTED;
                return orig;
            }
            if (kind == TSL_ICMP_ERROR && orig && !cfg.ignore_icmp_errors) orig->flow_state = FLOW_STATE_ICMPERROR;
            why = TSL_MATCH_ICMP_ERROR;
            return nullptr;
        }
    }

    const FlowId pkt_id = packet_key(v, dir, icmp, stored_proto, s.next_conn_id);
    uint64_t hash = FlowIdOps::hash(pkt_id);

    if (Flow *flow = s.active_flows.find(pkt_id, hash)) {
        if (trans_proto == 17 && !in) {
            if (flow->saw_outbound)
                flow->flow_state = FLOW_STATE_UDPLONG;
            else
                flow->saw_outbound = true;
        }
        *is_new_flow = false;
        return flow;
    }

    Flow *flow = nullptr;
    switch (trans_proto) {
        case 6: {
            const plover_tcp_t *tcp = v.tcp;
            if (!tcp) {
                why = TSL_MATCH_TRUNCATED;
                return nullptr;
            }
            if (cfg.tcp_anystart) {
                flow = create_flow(pkt_id, hash, FLOW_STATE_ANYSTART, &s.expire_tcp_anystart, is_new_flow);
            } else if (!tcp->syn || tcp->ack) {
                why = TSL_MATCH_TCP_NO_START;
                return nullptr;
            } else {
                flow = create_flow(pkt_id, hash, FLOW_STATE_NEW, &s.expire_tcp_syn, is_new_flow);
            }
            break;
        }
        case 1:
        case 58:
            if (!icmp_hdr) {
                why = TSL_MATCH_TRUNCATED;
                return nullptr;
            }
            flow = create_flow(pkt_id, hash, FLOW_STATE_NONE, &s.expire_udp, is_new_flow);
            break;
        case 17:
            flow = cfg.short_udp
                       ? create_flow(pkt_id, hash, FLOW_STATE_UDPSHORT, &s.expire_udpshort, is_new_flow)
                       : create_flow(pkt_id, hash, FLOW_STATE_UDPLONG, &s.expire_udp, is_new_flow);
            if (flow && dir == 0) flow->saw_outbound = true;
            break;
        default:
            flow = create_flow(pkt_id, hash, FLOW_STATE_NONE, &s.expire_udp, is_new_flow);
    }
    if (!flow) why = TSL_MATCH_NO_MEMORY;
    return flow;
}

namespace {

// The endpoints keyed as a packet from a to b whose direction the server
// port tells.
template <typename Addr>
Flow *find_by_endpoints(Addr ip_a, Addr ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto) {
    if (tsl_direction_by_ports(proto, port_a, port_b) == 1)
        return find_flow(FlowId(ip_a, ip_b, port_a, port_b, proto, 0, 0, 0));
    return find_flow(FlowId(ip_b, ip_a, port_b, port_a, proto, 0, 0, 0));
}

}  // namespace

extern "C" Flow *tsl_find_managed_flow(uint32_t ip_a, uint32_t ip_b, uint16_t port_a, uint16_t port_b,
                                       uint8_t proto) {
    if (tsl_state().config.ignore_rfc1918 && (private_ip4(ip_a) || private_ip4(ip_b))) return nullptr;
    return find_by_endpoints(ip_a, ip_b, port_a, port_b, proto);
}

// Each address points to 16 bytes. The private-address option has no effect on IPv6, here or in
// matching.
Flow *tsl_find_managed_flow6(uint8_t *ip_a, uint8_t *ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto) {
    return find_by_endpoints(static_cast<const uint8_t *>(ip_a), static_cast<const uint8_t *>(ip_b), port_a, port_b,
                             proto);
}

// Calls func on a sorted copy of the pointers, so func may change the table, but it must not free
// a flow still to be visited. A result of -1 stops the walk and is returned; 0 stops it early but
// still returns 1.
extern "C" int tsl_foreach_flow(int (*func)(Flow *, void *), void *data) {
    // the table is hashed; the walk is in key order
    std::vector<Flow *> flows;
    // Running out of memory becomes -1 before func has been called, so no exception from building
    // the copy reaches a C caller.
    try {
        flows.reserve(tsl_state().active_flows.size());
        tsl_state().active_flows.for_each([&flows](Flow *f) { flows.push_back(f); });
    } catch (const std::bad_alloc &) {
        return -1;
    }
    std::sort(flows.begin(), flows.end(), [](const Flow *a, const Flow *b) { return a->id < b->id; });
    for (Flow *f : flows) {
        int r = func(f, data);
        if (r == -1) return -1;
        if (r == 0) return 1;
    }
    return 1;
}

uint64_t tsl_lookup_hash(const tsl_packet_view_t &v, uint8_t dir) {
    if (refusal(v, tsl_state().config) != TSL_MATCH_FLOW) return 0;
    const uint8_t proto = v.trans_proto;
    const uint64_t h =
        FlowIdOps::hash(packet_key(v, dir, proto == 1 || proto == 58, v.v6 ? proto : v.l3[9], 0));
    tsl_state().active_flows.prefetch(h);
    return h;
}

Flow *tsl_lookup_hint(uint64_t hash) { return hash ? tsl_state().active_flows.hint(hash) : nullptr; }

void tsl_prefetch_neighbours(const Flow *flow) {
    if (Flow *p = tsl_flow_by_link(flow->list_prev)) __builtin_prefetch(&p->list_next, 1);
    if (Flow *n = tsl_flow_by_link(flow->list_next)) __builtin_prefetch(&n->list_prev, 1);
}

// Meant for flows handed out by expiry. Releasing one still in the table would leave a dangling
// pointer there and in its list.
extern "C" void tsl_release_flow(Flow *f) { tsl_free_flow(f); }

extern "C" uint64_t tsl_active_flow_count(void) { return tsl_state().active_flows.size(); }

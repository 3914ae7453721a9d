// Matching packets to flows: building the key from the packet and its
// direction, finding or creating the flow, and mapping ICMP errors to the
// flows they quote.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "huge_pages.h"
#include "tessel_int.h"

TesselState tsl_global;

namespace {

// Flows come from slabs and go back to a free list, so creating and releasing
// a flow calls no allocator. Builds with AddressSanitizer take every flow from
// the heap, so that a flow used after its release is still caught there.
#if defined(__SANITIZE_ADDRESS__)
#define TESSEL_FLOW_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSEL_FLOW_POOL 0
#endif
#endif
#ifndef TESSEL_FLOW_POOL
#define TESSEL_FLOW_POOL 1
#endif

#if TESSEL_FLOW_POOL
class FlowPool {
public:
    // No destructor: the slabs stay until the process ends, so a flow
    // released during exit still has somewhere to go.

    void *take() {
        if (free_) {
            Free *f = free_;
            free_ = f->next;
            return f;
        }
        if (used_ == capacity_ && !add_slab()) return nullptr;
        return &cells_[used_++];
    }

    void give(void *p) {
        Free *f = static_cast<Free *>(p);
        f->next = free_;
        free_ = f;
    }

private:
    struct Cell {
        alignas(Flow) unsigned char bytes[sizeof(Flow)];
    };
    struct Free {
        Free *next;
    };
    // the first slabs are small, so a short trace stays small; later ones
    // fill a huge page each
    static constexpr size_t kSmallSlab = size_t(64) << 10;
    static constexpr size_t kSmallSlabs = 16;
    // a slab: the link to the one before, then its cells
    struct Slab {
        Slab *next;
    };
    static constexpr size_t kCellsAt = (sizeof(Slab) + alignof(Cell) - 1) / alignof(Cell) * alignof(Cell);

    bool add_slab() {
        size_t bytes = slab_count_ < kSmallSlabs ? kSmallSlab : kTesselHugePage;
        Slab *slab = static_cast<Slab *>(tsl_alloc_large(bytes, false));
        if (!slab) return false;
        slab->next = slabs_;
        slabs_ = slab;
        slab_count_++;
        cells_ = reinterpret_cast<Cell *>(reinterpret_cast<char *>(slab) + kCellsAt);
        used_ = 0;
        capacity_ = (bytes - kCellsAt) / sizeof(Cell);
        return true;
    }

    Slab *slabs_ = nullptr;
    size_t slab_count_ = 0;
    Cell *cells_ = nullptr;   // of the newest slab
    size_t used_ = 0;         // cells handed out from the newest slab
    size_t capacity_ = 0;     // cells of the newest slab
    Free *free_ = nullptr;
};

constinit FlowPool flow_pool;
#endif

}  // namespace

Flow *tsl_new_flow(const FlowId &key) {
#if TESSEL_FLOW_POOL
    void *cell = flow_pool.take();
    return cell ? new (cell) Flow(key) : nullptr;
#else
    return new (std::nothrow) Flow(key);
#endif
}

void tsl_free_flow(Flow *flow) {
    if (!flow) return;
#if TESSEL_FLOW_POOL
    flow->~Flow();
    flow_pool.give(flow);
#else
    delete flow;
#endif
}

Flow::Flow(FlowId conn_id)
    : id(conn_id),
      expire_list(nullptr),
      expire_time(0),
      flow_state(FLOW_STATE_NONE),
      saw_rst(false),
      expired(false),
      saw_outbound(false),
      extension(nullptr),
      list_prev(nullptr),
      list_next(nullptr) {}

namespace {

bool rfc1918_ip_addr(uint32_t addr) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&addr);
    if (b[0] == 10) return true;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
    return b[0] == 192 && b[1] == 168;
}

uint16_t read16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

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

bool is_icmp_error(uint8_t proto, uint8_t type) {
    if (proto == 58) return type == 1 || type == 2 || type == 4;
    return type == 3 || type == 4 || type == 12 || type == 31;
}

bool is_time_exceeded(uint8_t proto, uint8_t type) { return proto == 58 ? type == 3 : type == 11; }

// The flow an ICMP or ICMPv6 message quotes, given the bytes after its
// 8-byte header.
Flow *icmp_find_original_flow(uint8_t *quoted, uint32_t remaining) {
    if (!quoted) return nullptr;
    uint8_t proto;
    uint8_t *transport;
    bool v6 = remaining >= 1 && (quoted[0] >> 4) == 6;
    uint8_t src6[16], dst6[16];
    uint32_t src4 = 0, dst4 = 0;
    if (v6) {
        if (remaining < 40) return nullptr;
        std::memcpy(src6, quoted + 8, 16);
        std::memcpy(dst6, quoted + 24, 16);
        proto = 0;
        transport = static_cast<uint8_t *>(
            trace_get_payload_from_ip6(reinterpret_cast<plover_ip6_t *>(quoted), &proto, &remaining));
    } else {
        if (remaining < 20) return nullptr;
        proto = quoted[9];
        std::memcpy(&src4, quoted + 12, 4);
        std::memcpy(&dst4, quoted + 16, 4);
        uint32_t hlen = uint32_t(quoted[0] & 0x0f) * 4;
        if (hlen > remaining) return nullptr;
        transport = quoted + hlen;
        remaining -= hlen;
    }
    uint16_t sport = 0, dport = 0;
    if (proto == 6 || proto == 17) {
        if (!transport || remaining < 8) return nullptr;
        sport = read16(transport);
        dport = read16(transport + 2);
    }
    if (v6) return tsl_find_managed_flow6(src6, dst6, sport, dport, proto);
    return tsl_find_managed_flow(src4, dst4, sport, dport, proto);
}

Flow *find_flow(const FlowId &key) { return tsl_state().active_flows.find(key); }

Flow *create_flow(const FlowId &key, uint64_t hash, flow_state_t state, ExpireList *list, uint8_t dir,
                  plover_packet_t *packet, bool *is_new_flow) {
    TesselState &s = tsl_state();
    Flow *flow = tsl_new_flow(key);
    if (!flow) return nullptr;
    if (!s.active_flows.insert(flow, hash)) {
        tsl_free_flow(flow);
        return nullptr;
    }
    list->push_front(flow);
    flow->flow_state = state;
    if (dir < 2 && flow->dir_info[dir].first_pkt_ts == 0) flow->dir_info[dir].first_pkt_ts = trace_get_seconds(packet);
    flow->expire_list = list;
    // a flow that was never refreshed is due at once; behind others in its
    // list it is reached when it becomes the back
    if (list->size() == 1) s.next_due = 0;
    s.next_conn_id++;
    *is_new_flow = true;
    return flow;
}

}  // namespace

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
    TesselState &s = tsl_state();
    const tsl_config_opts &cfg = s.config;

    uint16_t ethertype = 0;
    uint32_t l3_remaining = 0;
    uint8_t *l3 = static_cast<uint8_t *>(trace_get_layer3(packet, &ethertype, &l3_remaining));
    if (!l3 || l3_remaining < 1) return nullptr;
    bool v6 = (l3[0] >> 4) == 6;
    if (v6 ? cfg.disable_ipv6 : cfg.disable_ipv4) return nullptr;

    uint8_t trans_proto = 0;
    uint32_t t_remaining = 0;
    const uint8_t *transport = static_cast<const uint8_t *>(trace_get_transport(packet, &trans_proto, &t_remaining));
    if (!transport) trans_proto = 0;
    if (ethertype != 0x0800 && ethertype != 0x86DD) return nullptr;
    // the version nibble picks the family; a link layer that named the other
    // family (or a nibble that is neither) says the header is not IP at all
    if (ethertype != (v6 ? 0x86DD : 0x0800) || (!v6 && (l3[0] >> 4) != 4)) return nullptr;
    // the addresses are read below; the header must hold them
    if (v6 ? l3_remaining < 40 : l3_remaining < 20) return nullptr;

    uint16_t vlan_id = extract_vlan_id(packet);
    // the ports as trace_get_source_port and trace_get_destination_port give
    // them: from a TCP or UDP header that holds both
    uint16_t src_port = 0, dst_port = 0;
    if (transport && (trans_proto == 6 || trans_proto == 17) && t_remaining >= 4) {
        src_port = read16(transport);
        dst_port = read16(transport + 2);
    }

    uint32_t src4 = 0, dst4 = 0;
    if (!v6) {
        std::memcpy(&src4, l3 + 12, 4);
        std::memcpy(&dst4, l3 + 16, 4);
        if (ethertype == 0x0800 && cfg.ignore_rfc1918 && (rfc1918_ip_addr(src4) || rfc1918_ip_addr(dst4)))
            return nullptr;
    }
    if ((trans_proto == 6 || trans_proto == 17) && src_port == 0 && dst_port == 0) return nullptr;

    bool icmp = trans_proto == 1 || trans_proto == 58;
    uint8_t stored_proto = v6 ? trans_proto : l3[9];

    // ICMP errors and time-exceeded messages speak of another flow: they are
    // recognised before the lookup, so an error between two hosts that also
    // exchanged echoes still reaches the flow it quotes.
    plover_icmp_t *icmp_hdr = nullptr;
    if (icmp) {
        uint32_t rem = l3_remaining;
        uint8_t p = 0;
        void *after = v6 ? trace_get_payload_from_ip6(reinterpret_cast<plover_ip6_t *>(l3), &p, &rem)
                         : trace_get_payload_from_ip(reinterpret_cast<plover_ip_t *>(l3), &p, &rem);
        if (after && rem >= 4) icmp_hdr = static_cast<plover_icmp_t *>(after);
        if (icmp_hdr && (is_icmp_error(trans_proto, icmp_hdr->type) || is_time_exceeded(trans_proto, icmp_hdr->type))) {
            uint8_t *quoted = static_cast<uint8_t *>(trace_get_payload_from_icmp(icmp_hdr, &rem));
            Flow *orig = icmp_find_original_flow(quoted, quoted ? rem : 0);
            if (is_time_exceeded(trans_proto, icmp_hdr->type)) return orig;
            if (orig && !cfg.ignore_icmp_errors) orig->flow_state = FLOW_STATE_ICMPERROR;
            return nullptr;
        }
    }

    // the key: side a the external endpoint, side b the local one
    bool in = dir == 1;
    const FlowId pkt_id = [&] {
        if (icmp) {
            bool out = dir == 0;
            if (v6)
                return FlowIdOps::make6(out ? l3 + 24 : l3 + 8, out ? l3 + 8 : l3 + 24, 0, 0, stored_proto, vlan_id,
                                        s.next_conn_id, dir);
            return FlowIdOps::make4(out ? dst4 : src4, out ? src4 : dst4, 0, 0, stored_proto, vlan_id,
                                    s.next_conn_id, dir);
        }
        if (v6)
            return FlowIdOps::make6(in ? l3 + 8 : l3 + 24, in ? l3 + 24 : l3 + 8, in ? src_port : dst_port,
                                    in ? dst_port : src_port, stored_proto, vlan_id, s.next_conn_id, dir);
        return FlowIdOps::make4(in ? src4 : dst4, in ? dst4 : src4, in ? src_port : dst_port,
                                in ? dst_port : src_port, stored_proto, vlan_id, s.next_conn_id, dir);
    }();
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

    switch (trans_proto) {
        case 6: {
            plover_tcp_t *tcp = trace_get_tcp(packet);
            if (!tcp) return nullptr;
            if (cfg.tcp_anystart)
                return create_flow(pkt_id, hash, FLOW_STATE_ANYSTART, &s.expire_tcp_anystart, dir, packet, is_new_flow);
            if (!tcp->syn || tcp->ack) return nullptr;
            return create_flow(pkt_id, hash, FLOW_STATE_NEW, &s.expire_tcp_syn, dir, packet, is_new_flow);
        }
        case 1:
        case 58:
            if (!icmp_hdr) return nullptr;
            return create_flow(pkt_id, hash, FLOW_STATE_NONE, &s.expire_udp, dir, packet, is_new_flow);
        case 17: {
            Flow *flow = cfg.short_udp
                             ? create_flow(pkt_id, hash, FLOW_STATE_UDPSHORT, &s.expire_udpshort, dir, packet, is_new_flow)
                             : create_flow(pkt_id, hash, FLOW_STATE_UDPLONG, &s.expire_udp, dir, packet, is_new_flow);
            if (flow && dir == 0) flow->saw_outbound = true;
            return flow;
        }
        default:
            return create_flow(pkt_id, hash, FLOW_STATE_NONE, &s.expire_udp, dir, packet, is_new_flow);
    }
}

namespace {

template <typename Addr>
Flow *find_by_endpoints(Addr ip_a, Addr ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto) {
    if (trace_get_server_port(proto, port_a, port_b) == USE_SOURCE) return find_flow(FlowId(ip_a, ip_b, port_a, port_b, proto, 0, 0, 0));
    return find_flow(FlowId(ip_b, ip_a, port_b, port_a, proto, 0, 0, 0));
}

}  // namespace

extern "C" Flow *tsl_find_managed_flow(uint32_t ip_a, uint32_t ip_b, uint16_t port_a, uint16_t port_b,
                                       uint8_t proto) {
    if (tsl_state().config.ignore_rfc1918 && (rfc1918_ip_addr(ip_a) || rfc1918_ip_addr(ip_b))) return nullptr;
    return find_by_endpoints(ip_a, ip_b, port_a, port_b, proto);
}

Flow *tsl_find_managed_flow6(uint8_t *ip_a, uint8_t *ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto) {
    return find_by_endpoints(static_cast<const uint8_t *>(ip_a), static_cast<const uint8_t *>(ip_b), port_a, port_b,
                             proto);
}

extern "C" int tsl_foreach_flow(int (*func)(Flow *, void *), void *data) {
    // the table is hashed; the walk is in key order
    std::vector<Flow *> flows;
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

extern "C" void tsl_release_flow(Flow *f) { tsl_free_flow(f); }

extern "C" uint64_t tsl_active_flow_count(void) { return tsl_state().active_flows.size(); }

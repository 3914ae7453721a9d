// tessel: groups the packets of a trace into bidirectional flows, tracks TCP
// state and hands flows back to the caller when they end or time out. All
// state is process-wide and driven by one thread; times are trace times.
#ifndef TESSEL_H
#define TESSEL_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "flowid.h"
#include "tessel_version.h"
#include "plover.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

typedef enum : uint8_t {
    FLOW_STATE_NONE = 0,
    FLOW_STATE_NEW = 1,
    FLOW_STATE_CONN = 2,
    FLOW_STATE_ESTAB = 3,
    FLOW_STATE_HALFCLOSE = 4,
    FLOW_STATE_RESET = 5,
    FLOW_STATE_CLOSE = 6,
    FLOW_STATE_UDPSHORT = 7,
    FLOW_STATE_UDPLONG = 8,
    FLOW_STATE_ICMPERROR = 9,
    FLOW_STATE_ANYSTART = 10
} flow_state_t;

typedef enum {
    TSL_CONFIG_IGNORE_RFC1918 = 0,
    TSL_CONFIG_TCP_TIMEWAIT = 1,
    TSL_CONFIG_SHORT_UDP = 2,
    TSL_CONFIG_VLAN = 3,
    TSL_CONFIG_IGNORE_ICMP_ERROR = 4,
    TSL_CONFIG_DISABLE_IPV4 = 5,
    TSL_CONFIG_DISABLE_IPV6 = 6,
    TSL_CONFIG_TCP_ANYSTART = 7
} tsl_config_t;

struct tsl_config_opts {
    bool ignore_rfc1918 = false;
    bool tcp_timewait = false;
    bool short_udp = false;
    bool key_vlan = false;
    bool ignore_icmp_errors = false;
    bool disable_ipv4 = false;
    bool disable_ipv6 = false;
    bool tcp_anystart = false;
};

// What the flow saw of one direction.
class DirectionInfo {
public:
    bool saw_fin : 1 = false;
    bool saw_syn : 1 = false;
};

class Flow;

// A doubly linked list of flows threaded through the flows themselves: moving
// a flow from one list to another allocates nothing and touches only the flow
// and its neighbours. New entries go to the front; the back has waited longest.
class ExpireList {
public:
    bool empty() const { return head_ == nullptr; }
    size_t size() const { return size_; }
    Flow *front() const { return head_; }
    Flow *back() const { return tail_; }
    // (defined inside the flow manager, which knows the flows' numbers)
    void push_front(Flow *flow);
    void remove(Flow *flow);
    void pop_back();
    // Forgets every entry (the flows themselves are left alone).
    void clear() {
        head_ = tail_ = nullptr;
        size_ = 0;
    }

private:
    Flow *head_ = nullptr;
    Flow *tail_ = nullptr;
    size_t size_ = 0;
};

// Kept small: with a million flows open every byte here is a megabyte.
class Flow {
public:
    explicit Flow(const FlowKey &key);

    FlowKey id;
    DirectionInfo dir_info[2];
    flow_state_t flow_state;
    bool saw_rst : 1;
    bool expired : 1;
    bool saw_outbound : 1;
    // the expiry list the flow waits in, by its place in the order lists
    // are looked at for flows due (tsl_expiry_list_order) plus one; 0: the
    // flow is no longer in the table
    uint8_t expire_place : 3;
    // the caller's: it keeps a record of its own for the flow, at the flow's
    // number (a table laid out as SlabPool<Flow>'s numbers say)
    bool extended : 1;

    // the flow's number in the flow manager's pool (what the table keeps)
    uint32_t pool_ref = 0;

    double expire_time;

    // the flow's neighbours in its expiry list by their numbers in the flow
    // manager's pool, plus one (0: none); the list's own bookkeeping
    uint32_t list_prev;
    uint32_t list_next;
};

extern "C" {
int tsl_set_config_option(tsl_config_t opt, void *value);
Flow *tsl_match_packet_to_flow(plover_packet_t *packet, uint8_t dir, bool *is_new_flow);
Flow *tsl_find_managed_flow(uint32_t ip_a, uint32_t ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto);
int tsl_foreach_flow(int (*func)(Flow *, void *), void *data);
void tsl_release_flow(Flow *f);

void tsl_check_tcp_flags(Flow *flow, plover_tcp_t *tcp, uint8_t dir, double ts);
void tsl_update_flow_expiry_timeout(Flow *flow, double ts);
Flow *tsl_expire_next_flow(double ts, bool force);
// Every flow in the table, handed to func in the order that forced calls of
// tsl_expire_next_flow(ts, true) would give them, each marked as they would
// mark it; the table forgets them all in one sweep at the end. func takes
// each flow over (to tsl_release_flow) and may not look flows up or make
// new ones meanwhile.
void tsl_expire_all(double ts, void (*func)(Flow *flow, void *user), void *user);

// Live flows in the table.
uint64_t tsl_active_flow_count(void);
// The trace time from which tsl_expire_next_flow(ts, false) may end a flow:
// below it a call only moves the trace clock on, so of many such times a
// caller may hand on only the latest.
double tsl_next_due(void);
// Where the flow's expiry list comes when tsl_expire_next_flow looks for
// flows that are due: 0 for the list it looks at first; -1 for a flow that is
// not in the table (its expire_place less one). Flows that come due at the
// same call leave in the order of their lists and, within a list, of their
// last refresh.
int tsl_expiry_list_order(const Flow *flow);
// Back to the state at program start: the flows still in the table are freed
// (not the records their callers keep of them), the options cleared, the flow counter and the trace
// clock set to 0.
void tsl_reset(void);
}

// The IPv6 lookup keeps its C++ name.
Flow *tsl_find_managed_flow6(uint8_t *ip_a, uint8_t *ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto);

// ---- a packet's facts, read once ----

// What the flow manager reads of a packet, decoded once by tsl_view_packet so
// that every layer on the packet's road (the caller, the flow manager, the
// observation record) reads the same facts without decoding them again.
struct tsl_packet_view_t {
    plover_packet_t *packet = nullptr;
    uint8_t *l3 = nullptr;          // the layer-3 header; null: none
    uint32_t l3_remaining = 0;      // captured bytes from it on
    uint16_t ethertype = 0;         // as the link layer names it
    bool v6 = false;                // the header's version nibble is 6
    // the addresses, where the header is IP as its link layer names it and
    // holds them; null otherwise
    const uint8_t *src = nullptr;
    const uint8_t *dst = nullptr;
    uint8_t *transport = nullptr;   // the transport header; null: none
    uint8_t proto = 0;              // as trace_get_transport reports it, also where it has no header
    uint32_t t_remaining = 0;       // captured bytes from the transport header on
    // host order; 0 without a TCP or UDP header that holds both
    uint16_t sport = 0;
    uint16_t dport = 0;
    plover_tcp_t *tcp = nullptr;    // the TCP header as trace_get_tcp gives it; null: none

    uint8_t trans_proto = 0;        // the protocol the flow manager goes by: 0 without a transport header
};
// Inline: it runs once for every packet, and the caller's view lives in its
// own frame.
inline void tsl_view_packet(plover_packet_t *packet, tsl_packet_view_t *view) {
    tsl_packet_view_t &v = *view;
    v.packet = packet;
    v.ethertype = 0;
    v.l3_remaining = 0;
    v.l3 = static_cast<uint8_t *>(trace_get_layer3(packet, &v.ethertype, &v.l3_remaining));
    v.v6 = false;
    v.src = v.dst = nullptr;
    if (v.l3 && v.l3_remaining >= 1) {
        const uint8_t version = v.l3[0] >> 4;
        v.v6 = version == 6;
        if (v.ethertype == 0x0800 && version == 4 && v.l3_remaining >= 20) {
            v.src = v.l3 + 12;
            v.dst = v.l3 + 16;
        } else if (v.ethertype == 0x86DD && version == 6 && v.l3_remaining >= 40) {
            v.src = v.l3 + 8;
            v.dst = v.l3 + 24;
        }
    }
    v.proto = 0;
    v.t_remaining = 0;
    v.transport = static_cast<uint8_t *>(trace_get_transport(packet, &v.proto, &v.t_remaining));
    v.sport = v.dport = 0;
    v.trans_proto = v.transport ? v.proto : 0;
    if (v.transport && (v.proto == 6 || v.proto == 17) && v.t_remaining >= 4) {
        v.sport = uint16_t(v.transport[0] << 8 | v.transport[1]);
        v.dport = uint16_t(v.transport[2] << 8 | v.transport[3]);
    }
    v.tcp = v.trans_proto == 6 ? trace_get_tcp(packet) : nullptr;
}

// Client, server and direction. A caller gives every packet a direction, 0
// outbound (from the local side) or 1 inbound, the same for all packets of
// one flow; it decides the sides of the flow's key: side a the external
// endpoint, side b the local one. The flow's client is the side that sent
// its first packet (FlowId's init_dir), and that is what a caller reports as
// client and server. Where nothing else tells a packet's direction, the
// server-port rule of the capture library does (tsl_direction_by_ports): a
// packet to the server's port is outbound, so the server is the external
// side, which is also the side a lookup by endpoints takes as side a. The
// observation record keeps a server port of its own rule, the destination
// of the flow's first TCP segment that is no reset (or first UDP datagram);
// it is the flow manager's server whenever that segment is the flow's first
// packet.
inline uint8_t tsl_direction_by_ports(uint8_t proto, uint16_t sport, uint16_t dport) {
    return trace_get_server_port(proto, sport, dport) == USE_DEST ? 0 : 1;
}

// What tsl_match_packet_to_flow made of a packet: a flow of its own, the flow
// an ICMP time-exceeded message quotes, or why there is none (in the order the
// tests are made).
typedef enum {
    TSL_MATCH_FLOW = 0,         // the packet's own flow
    TSL_MATCH_QUOTED,           // the flow a time-exceeded message quotes; the message is not part of it
    TSL_MATCH_NOT_IP,           // no IPv4 or IPv6 header, or one its link layer does not name
    TSL_MATCH_DISABLED,         // its IP version is switched off
    TSL_MATCH_TRUNCATED,        // a header too short for what is read of it
    TSL_MATCH_PRIVATE,          // a private IPv4 address with TSL_CONFIG_IGNORE_RFC1918
    TSL_MATCH_NO_PORTS,         // TCP or UDP with both ports 0
    TSL_MATCH_TCP_NO_START,     // a TCP segment of no known flow that may not start one
    TSL_MATCH_ICMP_ERROR,       // an ICMP error (it marks the flow it quotes) or a time-exceeded message quoting none
    TSL_MATCH_NO_MEMORY         // the flow could not be made
} tsl_match_t;

// tsl_match_packet_to_flow over a view made by tsl_view_packet, saying what
// came of it in *result (may be null).
Flow *tsl_match_packet_to_flow(const tsl_packet_view_t &view, uint8_t dir, bool *is_new_flow, tsl_match_t *result);

// Looking ahead, for a caller with several packets in hand: the hash of
// the key a packet's lookup will go by, its first slot of the table fetched
// into the cache (0: the packet has no lookup), and later the flow that
// lookup will most likely find (null: none), whose memory the caller may
// fetch too. Neither changes anything, so their answers are hints only.
uint64_t tsl_lookup_hash(const tsl_packet_view_t &view, uint8_t dir);
Flow *tsl_lookup_hint(uint64_t hash);
// The links of a flow's expiry neighbours into the cache, for a caller that
// will refresh the flow soon (a refresh unlinks it from its list).
void tsl_prefetch_neighbours(const Flow *flow);

// ---- ICMP messages that speak of another flow ----

typedef enum {
    TSL_ICMP_OTHER = 0,          // a message of its own flow (echo, ...)
    TSL_ICMP_ERROR,              // destination unreachable, source quench, parameter problem, ...
    TSL_ICMP_TIME_EXCEEDED       // time exceeded: it comes back with the flow it quotes
} tsl_icmp_kind_t;
// proto 1 (ICMP) or 58 (ICMPv6) and the message's type.
tsl_icmp_kind_t tsl_icmp_kind(uint8_t proto, uint8_t type);

// The endpoints of the packet an ICMP message quotes, read from the bytes
// after its 8-byte header; false when they do not hold them.
struct tsl_quoted_t {
    bool v6;
    uint8_t proto;
    const uint8_t *src;   // 4 or 16 bytes, as in the quoted header
    const uint8_t *dst;
    uint16_t sport;       // host order; 0 for protocols without ports
    uint16_t dport;
};
bool tsl_icmp_quoted(uint8_t *quoted, uint32_t remaining, tsl_quoted_t *out);

// Whether an IPv4 address (as stored in the header) is in one of the private
// blocks 10/8, 172.16/12 and 192.168/16.
bool tsl_private_ip4(const uint8_t *addr);

// ---- the trace clock ----

// A packet's time as the flow manager's clock reads it: nanoseconds of a
// second or more (a pcap record with a microsecond field of a million or
// more) carried into the seconds, left as they are where the seconds would
// overflow.
struct timespec tsl_trace_time_carried(struct timespec ts);
inline struct timespec tsl_trace_time(struct timespec ts) {
    if (__builtin_expect(ts.tv_nsec >= 0 && ts.tv_nsec < 1000000000L, 1)) return ts;
    return tsl_trace_time_carried(ts);
}
// That time in seconds, the clock's unit; tsl_clock_seconds for a time that
// tsl_trace_time gave already.
inline double tsl_clock_seconds(struct timespec carried) {
    return double(carried.tv_sec) + double(carried.tv_nsec) / 1e9;
}
inline double tsl_seconds(struct timespec ts) { return tsl_clock_seconds(tsl_trace_time(ts)); }
// The clock moves only forward: a time that is not later than the clock
// leaves it (and gives false).
inline bool tsl_clock_advance(double *clock, double ts) {
    if (!(ts > *clock)) return false;
    *clock = ts;
    return true;
}

#pragma GCC visibility pop
#endif

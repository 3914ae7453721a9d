// tessel: groups the packets of a trace into bidirectional flows, tracks TCP
// state and hands flows back to the caller when they end or time out. All
// state is process-wide and driven by one thread; times are trace times.
#ifndef TESSEL_H
#define TESSEL_H

#include <cstddef>
#include <cstdint>

#include "flowid.h"
#include "tessel_version.h"
#include "plover.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

typedef enum {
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

class DirectionInfo {
public:
    DirectionInfo() : first_pkt_ts(0), saw_fin(false), saw_syn(false) {}
    double first_pkt_ts;
    bool saw_fin;
    bool saw_syn;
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
    inline void push_front(Flow *flow);
    inline void remove(Flow *flow);
    void pop_back() { remove(tail_); }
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

class Flow {
public:
    explicit Flow(FlowId conn_id);

    FlowId id;
    DirectionInfo dir_info[2];
    ExpireList *expire_list;
    double expire_time;
    flow_state_t flow_state;
    bool saw_rst;
    bool expired;
    bool saw_outbound;
    void *extension;

    // the flow's neighbours in expire_list (the list's own bookkeeping)
    Flow *list_prev;
    Flow *list_next;
};

inline void ExpireList::push_front(Flow *flow) {
    flow->list_prev = nullptr;
    flow->list_next = head_;
    if (head_)
        head_->list_prev = flow;
    else
        tail_ = flow;
    head_ = flow;
    size_++;
}

inline void ExpireList::remove(Flow *flow) {
    if (flow->list_prev)
        flow->list_prev->list_next = flow->list_next;
    else
        head_ = flow->list_next;
    if (flow->list_next)
        flow->list_next->list_prev = flow->list_prev;
    else
        tail_ = flow->list_prev;
    flow->list_prev = flow->list_next = nullptr;
    size_--;
}

extern "C" {
int tsl_set_config_option(tsl_config_t opt, void *value);
Flow *tsl_match_packet_to_flow(plover_packet_t *packet, uint8_t dir, bool *is_new_flow);
Flow *tsl_find_managed_flow(uint32_t ip_a, uint32_t ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto);
int tsl_foreach_flow(int (*func)(Flow *, void *), void *data);
void tsl_release_flow(Flow *f);

void tsl_check_tcp_flags(Flow *flow, plover_tcp_t *tcp, uint8_t dir, double ts);
void tsl_update_flow_expiry_timeout(Flow *flow, double ts);
Flow *tsl_expire_next_flow(double ts, bool force);

// Live flows in the table.
uint64_t tsl_active_flow_count(void);
// Where the flow's expiry list comes when tsl_expire_next_flow looks for
// flows that are due: 0 for the list it looks at first; -1 for a flow that is
// not in the table. Flows that come due at the same call leave in the order of
// their lists and, within a list, of their last refresh.
int tsl_expiry_list_order(const Flow *flow);
// Back to the state at program start: the flows still in the table are freed
// (not their extensions), the options cleared, the flow counter and the trace
// clock set to 0.
void tsl_reset(void);
}

// The IPv6 lookup keeps its C++ name.
Flow *tsl_find_managed_flow6(uint8_t *ip_a, uint8_t *ip_b, uint16_t port_a, uint16_t port_b, uint8_t proto);

#pragma GCC visibility pop
#endif

// The flow manager's process-wide state, shared by its source files.
#ifndef TESSEL_INT_H
#define TESSEL_INT_H

#include "flow_map.h"
#include "tessel.h"

// Live flows are found by key in active_flows; the position of each flow in
// its expiry list is kept in the flow itself, so a refresh needs no lookup.

struct TesselState {
    FlowMap active_flows;
    // the expiry lists in the order they are looked at for flows that are due
    static constexpr size_t kListCount = 6;
    ExpireList lists[kListCount];
    ExpireList &expire_tcp_syn = lists[0];
    ExpireList &expire_tcp_estab = lists[1];
    ExpireList &expire_udp = lists[2];
    ExpireList &expire_udpshort = lists[3];
    ExpireList &expire_tcp_anystart = lists[4];
    ExpireList &expired_flows = lists[5];
    // a flow's list (null: none) and a list's place for the flow to keep
    ExpireList *list_at(uint8_t place) { return place ? &lists[place - 1] : nullptr; }
    uint8_t place_of(const ExpireList *list) const { return uint8_t(list - lists + 1); }
    uint64_t next_conn_id = 0;
    tsl_config_opts config;
    // The largest packet time seen so far: refreshes and expiry use it, so a
    // packet whose time goes backwards cannot disorder the expiry lists.
    double trace_clock = 0;
    // No flow in any list is due before this time: expiry checks compare
    // against it before looking at the lists. A lower bound, lowered whenever
    // a flow becomes the back of a list.
    double next_due = 0;
};

// The single process-wide instance; its bookkeeping is released at exit,
// flows still held are not.
extern TesselState tsl_global __attribute__((visibility("hidden")));

// A flow's storage (null when memory ran out) and its return; the flow is
// constructed from the key, whose hash is hash, and destroyed on return.
__attribute__((visibility("hidden"))) Flow *tsl_new_flow(const FlowId &key, uint64_t hash);
__attribute__((visibility("hidden"))) void tsl_free_flow(Flow *flow);
inline TesselState &tsl_state() { return tsl_global; }

inline Flow *tsl_flow_by_link(uint32_t link) { return link ? tsl_flow_pool.at(link - 1) : nullptr; }

inline void ExpireList::push_front(Flow *flow) {
    flow->list_prev = 0;
    flow->list_next = head_ ? head_->pool_ref + 1 : 0;
    if (head_)
        head_->list_prev = flow->pool_ref + 1;
    else
        tail_ = flow;
    head_ = flow;
    size_++;
}

inline void ExpireList::remove(Flow *flow) {
    Flow *prev = tsl_flow_by_link(flow->list_prev);
    Flow *next = tsl_flow_by_link(flow->list_next);
    if (prev)
        prev->list_next = flow->list_next;
    else
        head_ = next;
    if (next)
        next->list_prev = flow->list_prev;
    else
        tail_ = prev;
    flow->list_prev = flow->list_next = 0;
    size_--;
}

inline void ExpireList::pop_back() { remove(tail_); }

#endif

// TCP state from the flags of each segment, and expiry: every state has a
// list and a timeout; each list holds entries of one timeout, newest at the
// front, so only the back of a list needs looking at.
#include <cstdio>
#include <cstdlib>

#include "tessel_int.h"

namespace {

// Files flows under timeout lists by their state and hands out the ones that are due. A segment's
// flags first set the flow's state, then the timeout update turns that state into a list and a
// deadline, and later expiry calls take due flows from the backs of the lists and out of the
// table. They share a trace clock that does not run backwards between resets, and next_due, the
// time before which an unforced expiry call returns at once.
[[noreturn]] void programming_error(const char *what) {
    std::fprintf(stderr, "tessel: %s\n", what);
    std::abort();
}

// Keeps the largest timestamp seen: after 10.0, a packet stamped 9.5 leaves the clock at 10.0. A
// late packet therefore cannot put an earlier deadline in front of later ones in a list.
void advance_clock(double ts) {
    TesselState &s = tsl_state();
    if (ts > s.trace_clock) s.trace_clock = ts;
}

Flow *get_next_expired(ExpireList &list, double ts, bool force) {
    if (list.empty()) return nullptr;
    Flow *flow = list.back();
    if (ts >= flow->expire_time) flow->expired = true;
    if (!force && !flow->expired) return nullptr;
    list.pop_back();
    tsl_state().active_flows.erase(flow);
    flow->expire_place = 0;
    return flow;
}

}  // namespace

extern "C" void tsl_check_tcp_flags(Flow *flow, plover_tcp_t *tcp, uint8_t dir, [[maybe_unused]] double ts) {
    if (!flow || !tcp) programming_error("tsl_check_tcp_flags called without a flow or a TCP header");
    if (dir > 1) return;
    uint8_t flags = reinterpret_cast<const uint8_t *>(tcp)[13];
    if (flags & 0x01) {
        flow->dir_info[dir].saw_fin = true;
        flow->flow_state = flow->dir_info[0].saw_fin && flow->dir_info[1].saw_fin ? FLOW_STATE_CLOSE
                                                                                  : FLOW_STATE_HALFCLOSE;
    }
    if (flags & 0x02) {
        flow->dir_info[dir].saw_syn = true;
        bool both = flow->dir_info[0].saw_syn && flow->dir_info[1].saw_syn;
        if (!both)
            flow->flow_state = FLOW_STATE_CONN;
        else if (flags & 0x10)
            flow->flow_state = FLOW_STATE_ESTAB;
    }
    if (flags & 0x04) {
        flow->saw_rst = true;
        flow->flow_state = FLOW_STATE_RESET;
    }
}

extern "C" void tsl_update_flow_expiry_timeout(Flow *flow, double ts) {
    TesselState &s = tsl_state();
    advance_clock(ts);
    double now = s.trace_clock;
    ExpireList *list;
    double expire;
    switch (flow->flow_state) {
        case FLOW_STATE_NONE:
        case FLOW_STATE_UDPLONG:
            list = &s.expire_udp;
            expire = now + 120;
            break;
        case FLOW_STATE_NEW:
        case FLOW_STATE_CONN:
        case FLOW_STATE_HALFCLOSE:
            list = &s.expire_tcp_syn;
            expire = now + 240;
            break;
        case FLOW_STATE_ESTAB:
            list = &s.expire_tcp_estab;
            expire = now + 7440;
            break;
        case FLOW_STATE_RESET:
        case FLOW_STATE_ICMPERROR:
            list = &s.expired_flows;
            expire = now;
            break;
        case FLOW_STATE_CLOSE:
            if (s.config.tcp_timewait) {
                list = &s.expire_udp;
                expire = now + 120;
            } else {
                list = &s.expired_flows;
                expire = now;
            }
            break;
        case FLOW_STATE_UDPSHORT:
            list = &s.expire_udpshort;
            expire = now + 10;
            break;
        case FLOW_STATE_ANYSTART:
            list = &s.expire_tcp_anystart;
            expire = now + 120;
            break;
        default:
            programming_error("tsl_update_flow_expiry_timeout: the flow's state is not a flow state");
    }
    ExpireList *from = s.list_at(flow->expire_place);
    if (!from) programming_error("tsl_update_flow_expiry_timeout: the flow is no longer in the table");
    flow->expire_time = expire;
    // a flow refreshed again before any other in its list stays where it is
    if (from == list && list->front() == flow) {
        if (list->size() == 1 && expire < s.next_due) s.next_due = expire;
        return;
    }
    bool was_back = from->back() == flow;
    from->remove(flow);
    // the next flow becomes the back of the list it leaves
    if (was_back && !from->empty() && from->back()->expire_time < s.next_due) s.next_due = from->back()->expire_time;
    list->push_front(flow);
    if (list->size() == 1 && expire < s.next_due) s.next_due = expire;
    flow->expire_place = s.place_of(list);
}

namespace {

// the order in which the lists are looked at for flows that are due: the
// state keeps them in it
constexpr size_t kListCount = TesselState::kListCount;
void expiry_order(TesselState &s, ExpireList *(&order)[kListCount]) {
    for (size_t i = 0; i < kListCount; i++) order[i] = &s.lists[i];
}

// next_due is raised only after a scan finds nothing due, so while flows keep coming out, the
// following calls scan again.
__attribute__((noinline)) Flow *expire_due(double now, bool force) {
    TesselState &s = tsl_state();
    ExpireList *order[kListCount];
    expiry_order(s, order);
    for (ExpireList *list : order)
        if (Flow *f = get_next_expired(*list, now, force)) return f;
    // nothing is due now: the earliest back of the lists is when something will be
    double due = 1e300;
    for (ExpireList *list : order)
        if (!list->empty() && list->back()->expire_time < due) due = list->back()->expire_time;
    s.next_due = due;
    return nullptr;
}

}  // namespace

// Gives one flow per call, or null when there is none to give. With force set, repeated calls
// drain the lists.
extern "C" Flow *tsl_expire_next_flow(double ts, bool force) {
    TesselState &s = tsl_state();
    advance_clock(ts);
    double now = s.trace_clock;
    // most calls come between two packets with nothing due
    if (!force && now < s.next_due) return nullptr;
    return expire_due(now, force);
}

extern "C" double tsl_next_due(void) { return tsl_state().next_due; }

extern "C" void tsl_expire_all(double ts, void (*func)(Flow *, void *), void *user) {
    TesselState &s = tsl_state();
    advance_clock(ts);
    const double now = s.trace_clock;
    ExpireList *order[kListCount];
    expiry_order(s, order);
    for (ExpireList *list : order) {
        while (!list->empty()) {
            Flow *flow = list->back();
            if (now >= flow->expire_time) flow->expired = true;
            list->pop_back();
            flow->expire_place = 0;
            s.active_flows.forget_one();
            func(flow, user);
        }
    }
    s.active_flows.forget_all();
    s.next_due = 1e300;   // nothing is left to come due
}

extern "C" int tsl_expiry_list_order(const Flow *flow) { return flow ? int(flow->expire_place) - 1 : -1; }

// Frees only flows still in the table; those already handed out by expiry stay with their holder.
extern "C" void tsl_reset(void) {
    TesselState &s = tsl_state();
    s.active_flows.for_each([](Flow *f) { tsl_free_flow(f); });
    s.active_flows.clear();
    ExpireList *order[kListCount];
    expiry_order(s, order);
    for (ExpireList *list : order) list->clear();
    s.next_conn_id = 0;
    s.config = tsl_config_opts();
    s.trace_clock = 0;
    s.next_due = 0;
}

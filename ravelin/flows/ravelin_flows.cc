// The road of a packet from the caller to a named flow: direction, flow
// manager, observation record, and at the end of a flow its name and the
// text forms of its fields.
#include "ravelin_flows.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter.h"
#include "flows_closed.h"
#include "flows_internal_text.h"
#include "ravelin.h"
#include "slab_pool.h"
#include "tessel.h"

using flows::endpoints_key;

namespace {

// ---- local networks ----

struct Cidr {
    int family;
    uint8_t addr[16];
    int bits;
};

bool parse_cidr(const char *text, Cidr *c) {
    std::string s(text);
    size_t slash = s.find('/');
    std::string addr = s.substr(0, slash);
    std::memset(c->addr, 0, sizeof c->addr);
    if (inet_pton(AF_INET, addr.c_str(), c->addr) == 1)
        c->family = AF_INET;
    else if (inet_pton(AF_INET6, addr.c_str(), c->addr) == 1)
        c->family = AF_INET6;
    else
        return false;
    int max = c->family == AF_INET ? 32 : 128;
    c->bits = max;
    if (slash != std::string::npos) {
        const char *num = s.c_str() + slash + 1;
        char *end;
        errno = 0;
        long bits = std::strtol(num, &end, 10);
        if (*num == '\0' || *end != '\0' || errno || bits < 0 || bits > max) return false;
        c->bits = int(bits);
    }
    return true;
}

bool in_cidr(const Cidr &c, int family, const uint8_t *addr) {
    if (family != c.family) return false;
    int full = c.bits / 8, rest = c.bits % 8;
    if (std::memcmp(addr, c.addr, size_t(full)) != 0) return false;
    if (rest == 0) return true;
    uint8_t mask = uint8_t(0xff << (8 - rest));
    return (addr[full] & mask) == (c.addr[full] & mask);
}

// ---- what is kept per flow ----

// The flow's counts, each of a direction (add the direction, 0 or 1).
enum Counter { kPackets = 0, kBytes = 2, kIpBytes = 4, kPayloadBytes = 6, kCounters = 8 };

// Kept small: with a million flows open every byte here is a megabyte. The
// counts, the nanoseconds, the last packet's time and the last refresh take
// 32 bits each, which nearly every flow's fit in; a flow whose values outgrow
// them keeps the rest in the handle's table of wide flows (WideFlows).
struct FlowRecord {
    rvl_data_t data;
    // of the flow's first packet: the ICMP type and code, or the SCTP ports
    // (where data's end leaves room before the next eight-byte field)
    uint16_t first_ports[2];
    uint32_t low[kCounters];   // each count's low 32 bits
    time_t first_sec;          // the first packet's time
    uint64_t begun;            // the index of its first packet
    uint32_t first_nsec;
    // the last packet's time: its seconds after first_sec, its nanoseconds
    uint32_t last_after;
    uint32_t last_nsec;
    // the index of the packet that last refreshed the flow, after begun
    uint32_t refresh_after;
    // what flow collectors report beside the rules' facts (flows_extras)
    uint32_t input;
    uint16_t vlan : 12;
    uint16_t wide : 1;         // it has an entry in the table of wide flows
    // where the flow's expiry list came, at its last refresh, in the order
    // lists are looked at for flows due
    uint16_t rank : 3;
    uint8_t tcp_flags[2];
};
static_assert(sizeof(FlowRecord) <= 128, "a flow's record grew");

// The flows' records, each at its flow's number in the flow manager's pool,
// in slabs laid out as the pool's: the flow keeps no pointer to its record
// (it says only that it has one), and the record is found from the number by
// a shift and a mask. A slab comes when a number first reaches it and stays
// until the handle goes.
class FlowRecords {
public:
    FlowRecords() = default;
    FlowRecords(const FlowRecords &) = delete;
    FlowRecords &operator=(const FlowRecords &) = delete;
    ~FlowRecords() { release(); }

    // null when memory ran out (the flow then has none)
    FlowRecord *make(Flow *flow) {
        const size_t s = Pool::slab_of(flow->pool_ref);
        if (s >= slabs_.size() || !slabs_[s]) {
            try {
                if (s >= slabs_.size()) slabs_.resize(s + 1, nullptr);
            } catch (const std::bad_alloc &) {
                return nullptr;
            }
            slabs_[s] = static_cast<FlowRecord *>(tsl_alloc_large(Pool::slab_cells(s) * sizeof(FlowRecord), false));
            if (!slabs_[s]) return nullptr;
        }
        FlowRecord *rec = new (&slabs_[s][Pool::cell_of(flow->pool_ref)]) FlowRecord();
        flow->extended = true;
        return rec;
    }
    FlowRecord *of(const Flow *flow) const { return flow->extended ? at(flow->pool_ref) : nullptr; }
    // where the record of the flow numbered ref is, or would be (the slab
    // may be missing: null)
    const FlowRecord *place(uint32_t ref) const {
        const size_t s = Pool::slab_of(ref);
        return s < slabs_.size() && slabs_[s] ? &slabs_[s][Pool::cell_of(ref)] : nullptr;
    }
    void destroy(Flow *flow) { flow->extended = false; }
    void release() {
        for (FlowRecord *slab : slabs_) std::free(slab);
        slabs_.clear();
    }

private:
    using Pool = SlabPool<Flow>;
    FlowRecord *at(uint32_t ref) const { return &slabs_[Pool::slab_of(ref)][Pool::cell_of(ref)]; }
    std::vector<FlowRecord *> slabs_;
};

// What does not fit in the records of the flows that outgrew them.
class WideFlows {
public:
    struct Parts {
        uint64_t high[kCounters] = {};   // each count's upper part, in units of 2^32
        bool first_wide = false;         // the first packet's nanoseconds are first_nsec
        bool last_wide = false;          // the last packet's time is last_seen
        bool refresh_wide = false;       // the last refresh is refresh
        long first_nsec = 0;
        struct timespec last_seen = {};
        uint64_t refresh = 0;
    };

    // null when memory ran out
    Parts *get(FlowRecord *rec) {
        try {
            Parts *p = &parts_[rec];
            rec->wide = 1;
            return p;
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    const Parts *find(const FlowRecord *rec) const {
        if (!rec->wide) return nullptr;
        auto it = parts_.find(rec);
        return it == parts_.end() ? nullptr : &it->second;
    }
    void forget(const FlowRecord *rec) {
        if (rec && rec->wide) parts_.erase(rec);
    }

private:
    std::unordered_map<const FlowRecord *, Parts> parts_;
};

void count_add(FlowRecord *rec, WideFlows &wide, int k, uint64_t n) {
    const uint64_t sum = uint64_t(rec->low[k]) + n;
    rec->low[k] = uint32_t(sum);
    if (__builtin_expect(sum >> 32 != 0, 0))
        if (WideFlows::Parts *p = wide.get(rec)) p->high[k] += sum >> 32;
}

uint64_t count_of(const FlowRecord *rec, const WideFlows &wide, int k) {
    uint64_t n = rec->low[k];
    if (const WideFlows::Parts *p = wide.find(rec)) n += p->high[k] << 32;
    return n;
}

bool fits32(long n) { return n >= 0 && uint64_t(n) <= UINT32_MAX; }

struct timespec first_seen_of(const FlowRecord *rec, const WideFlows &wide) {
    struct timespec t;
    t.tv_sec = rec->first_sec;
    const WideFlows::Parts *p = wide.find(rec);
    t.tv_nsec = p && p->first_wide ? p->first_nsec : long(rec->first_nsec);
    return t;
}

// once, as the flow begins
void set_first_seen(FlowRecord *rec, WideFlows &wide, struct timespec ts) {
    rec->first_sec = ts.tv_sec;
    if (__builtin_expect(fits32(ts.tv_nsec), 1)) {
        rec->first_nsec = uint32_t(ts.tv_nsec);
    } else if (WideFlows::Parts *p = wide.get(rec)) {
        p->first_wide = true;
        p->first_nsec = ts.tv_nsec;
    }
}

struct timespec last_seen_of(const FlowRecord *rec, const WideFlows &wide) {
    if (const WideFlows::Parts *p = wide.find(rec); p && p->last_wide) return p->last_seen;
    struct timespec t;
    t.tv_sec = rec->first_sec + time_t(rec->last_after);
    t.tv_nsec = long(rec->last_nsec);
    return t;
}

void set_last_seen(FlowRecord *rec, WideFlows &wide, struct timespec ts) {
    int64_t after;
    const bool narrow = !__builtin_sub_overflow(int64_t(ts.tv_sec), int64_t(rec->first_sec), &after) &&
                        after >= 0 && after <= int64_t(UINT32_MAX) && fits32(ts.tv_nsec);
    if (__builtin_expect(narrow, 1)) {
        rec->last_after = uint32_t(after);
        rec->last_nsec = uint32_t(ts.tv_nsec);
        if (rec->wide)
            if (WideFlows::Parts *p = wide.get(rec)) p->last_wide = false;
        return;
    }
    if (WideFlows::Parts *p = wide.get(rec)) {
        p->last_wide = true;
        p->last_seen = ts;
    }
}

// ts, if later than the last packet's time
inline void advance_last_seen(FlowRecord *rec, WideFlows &wide, struct timespec ts) {
    // nearly always: a narrow record and a time that fits it
    const uint64_t after = uint64_t(ts.tv_sec) - uint64_t(rec->first_sec);
    if (__builtin_expect(!rec->wide && ts.tv_sec >= rec->first_sec && after <= UINT32_MAX &&
                             uint64_t(ts.tv_nsec) <= UINT32_MAX,
                         1)) {
        if (after > rec->last_after || (after == rec->last_after && uint32_t(ts.tv_nsec) > rec->last_nsec)) {
            rec->last_after = uint32_t(after);
            rec->last_nsec = uint32_t(ts.tv_nsec);
        }
        return;
    }
    const struct timespec last = last_seen_of(rec, wide);
    if (ts.tv_sec > last.tv_sec || (ts.tv_sec == last.tv_sec && ts.tv_nsec > last.tv_nsec))
        set_last_seen(rec, wide, ts);
}

uint64_t refresh_of(const FlowRecord *rec, const WideFlows &wide) {
    if (const WideFlows::Parts *p = wide.find(rec); p && p->refresh_wide) return p->refresh;
    return rec->begun + rec->refresh_after;
}

// a caller may set the index anywhere, also before begun
void set_refresh(FlowRecord *rec, WideFlows &wide, uint64_t index) {
    // an index before begun wraps past the 32 bits
    const uint64_t after = index - rec->begun;
    if (__builtin_expect(after <= UINT32_MAX, 1)) {
        rec->refresh_after = uint32_t(after);
        if (__builtin_expect(rec->wide, 0))
            if (WideFlows::Parts *p = wide.get(rec)) p->refresh_wide = false;
        return;
    }
    if (WideFlows::Parts *p = wide.get(rec)) {
        p->refresh_wide = true;
        p->refresh = index;
    }
}

// ---- what a flow collector reports of a flow ----

uint16_t read_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// The outermost VLAN id of an Ethernet frame, 0 without a tag.
uint16_t outer_vlan(plover_packet_t *packet) {
    plover_linktype_t linktype;
    uint32_t remaining = 0;
    void *link = trace_get_layer2(packet, &linktype, &remaining);
    if (!link || linktype != TRACE_TYPE_ETH || remaining < 18) return 0;
    const uint8_t *eth = static_cast<const uint8_t *>(link);
    const uint16_t type = read_be16(eth + 12);
    if (type != 0x8100 && type != 0x88a8 && type != 0x9100) return 0;
    return read_be16(eth + 14) & 0x0fff;
}

// The first packet's part of them.
void extras_begin(FlowRecord *rec, plover_packet_t *packet, uint64_t index, uint32_t input) {
    rec->begun = index;
    rec->input = input;
    rec->vlan = outer_vlan(packet);
}

// A packet's part: its IP-layer length as its header states it (no link
// header, no padding after it), its payload however much was captured, and
// its TCP flags. A quoted packet (an ICMP message about the flow) adds only
// its IP length.
void extras_count(FlowRecord *rec, WideFlows &wide, const tsl_packet_view_t &v, uint8_t dir, bool quoted,
                  uint32_t payload) {
    if (v.src && v.l3) {
        if (!v.v6 && v.l3_remaining >= 4)
            count_add(rec, wide, kIpBytes + dir, read_be16(v.l3 + 2));
        else if (v.v6 && v.l3_remaining >= 6)
            count_add(rec, wide, kIpBytes + dir, 40u + read_be16(v.l3 + 4));
    }
    if (quoted) return;
    count_add(rec, wide, kPayloadBytes + dir, payload);
    if (v.tcp && v.t_remaining >= 14) rec->tcp_flags[dir] |= reinterpret_cast<const uint8_t *>(v.tcp)[13];
}

const char *end_reason(const Flow *flow, bool draining, bool stopped) {
    switch (flow->flow_state) {
        case FLOW_STATE_CLOSE: return "fin";
        case FLOW_STATE_RESET: return "reset";
        case FLOW_STATE_ICMPERROR: return "icmp_error";
        default: break;
    }
    if (!draining) return "idle";
    return stopped ? "stopped" : "end_of_input";
}

void extras_fill(rvl_flows_record_t &r, const FlowRecord *rec, const WideFlows &wide, const Flow *flow, int c,
                 bool draining, bool stopped) {
    const int s = 1 - c;
    r.end_reason = end_reason(flow, draining, stopped);
    r.client_tcp_flags = rec->tcp_flags[c];
    r.server_tcp_flags = rec->tcp_flags[s];
    r.vlan = rec->vlan;
    r.input = rec->input;
    r.client_ip_bytes = count_of(rec, wide, kIpBytes + c);
    r.server_ip_bytes = count_of(rec, wide, kIpBytes + s);
    r.client_payload_bytes = count_of(rec, wide, kPayloadBytes + c);
    r.server_payload_bytes = count_of(rec, wide, kPayloadBytes + s);
    r.flow_index = rec->begun;
}

// ---- why a packet has no flow ----

const char *const kUnmatchedText[RVL_FLOWS_UNMATCHED_COUNT] = {
    "not IPv4 or IPv6",
    "IP version disabled",
    "private address (--ignore-rfc1918)",
    "TCP or UDP without ports",
    "TCP packet that may not start a flow",
    "TCP packet after its connection closed",
    "ICMP error or time-exceeded message",
    "truncated header",
};

const char *const kUnmatchedKey[RVL_FLOWS_UNMATCHED_COUNT] = {
    "not_ip", "ip_version_disabled", "private_address", "no_ports",
    "tcp_no_start", "tcp_after_close", "icmp_error", "truncated",
};

constexpr long kNano = 1000000000L;

const char kNoHandle[] = "no flow-naming handle (NULL)";

// The one live handle of the process.
std::atomic<bool> handle_alive{false};

void put_error(char *error, size_t size, const char *fmt, ...) {
    if (!error || !size) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error, size, fmt, ap);
    va_end(ap);
}

}  // namespace

struct rvl_flows {
    rvl_flows_options_t opt{};
    std::vector<Cidr> local;
    Filter *filter = nullptr;
    rvl_flows_callback_t callback = nullptr;
    void *user = nullptr;
    flows::RecentlyClosed closed;
    FlowRecords records;
    WideFlows wide;
    rvl_flows_counts_t counts{};
    uint64_t index = 0;     // of the packet or clock call in hand
    uint32_t input = 0;     // of the packets fed now
    bool stopping = false;  // rvl_flows_stop drains the table
    std::string error;
    std::vector<const char *> also;   // the record's also_matched, reused
    rvl_flows_record_t current{};     // the record being reported
    const Flow *reporting = nullptr;  // its flow, while the callback runs
    bool text_done = false;           // its text fields are filled

    ~rvl_flows() {
        delete filter;
        records.release();
    }

    uint8_t direction(const tsl_packet_view_t &v) const;
    void report(Flow *flow);
    void fill_text();
    void finish_flow(Flow *flow);
    void expire(double seconds) {
        while (Flow *done = tsl_expire_next_flow(seconds, false)) finish_flow(done);
    }
    // A call that would change the handle while the callback reports a flow
    // from inside it: the loop that is reporting would go on over a changed
    // (or freed) table.
    bool busy(const char *call) {
        if (!reporting) return false;
        error = std::string(call) + " called from inside the flow callback: only rvl_flows_record_text may be";
        return true;
    }
};

// The direction of a packet, 0 outbound and 1 inbound, the same for every
// packet of one flow: a local network decides, else the direction the
// capture recorded, else the server port (how client, server and direction
// relate is said beside tsl_direction_by_ports).
inline uint8_t rvl_flows::direction(const tsl_packet_view_t &v) const {
    if (!local.empty() && v.src) {
        const int family = v.v6 ? AF_INET6 : AF_INET;
        for (const Cidr &c : local)
            if (in_cidr(c, family, v.src)) return 0;
        for (const Cidr &c : local)
            if (in_cidr(c, family, v.dst)) return 1;
    }
    plover_direction_t d = trace_get_direction(v.packet);
    if (d == TRACE_DIR_OUTGOING || d == TRACE_DIR_INCOMING) return uint8_t(d);

    if (v.sport != v.dport) return tsl_direction_by_ports(v.proto, v.sport, v.dport);
    // equal ports (and ICMP, which has none): the lower address sends outbound
    if (!v.src) return 0;
    return std::memcmp(v.src, v.dst, v.v6 ? 16 : 4) <= 0 ? 0 : 1;
}

// What the flow-naming API counts for a packet that the flow manager gave no
// flow, from the reason it gave.
static rvl_flows_unmatched_t unmatched_reason(tsl_match_t why) {
    switch (why) {
        case TSL_MATCH_NOT_IP: return RVL_FLOWS_NOT_IP;
        case TSL_MATCH_DISABLED: return RVL_FLOWS_DISABLED_VERSION;
        case TSL_MATCH_PRIVATE: return RVL_FLOWS_PRIVATE;
        case TSL_MATCH_NO_PORTS: return RVL_FLOWS_NO_PORTS;
        case TSL_MATCH_TCP_NO_START: return RVL_FLOWS_TCP_NO_START;
        case TSL_MATCH_ICMP_ERROR: return RVL_FLOWS_ICMP_ERROR;
        default: return RVL_FLOWS_TRUNCATED;
    }
}

void rvl_flows::report(Flow *flow) {
    FlowRecord *rec = records.of(flow);
    rvl_module_t *mod = rvl_guess_protocol(&rec->data);
    const FlowKey &id = flow->id;
    // the client sent the flow's first packet
    const int c = id.get_init_dir() > 1 ? 0 : id.get_init_dir();
    const int s = 1 - c;

    rvl_flows_record_t &r = current;
    r.protocol = mod ? mod->name : "NULL";
    r.category = rvl_print_category(rvl_categorise(mod));
    r.transport = id.get_protocol();
    r.ip_version = id.get_ip_version();
    r.client_port = id.get_client_port();
    r.server_port = id.get_server_port();
    r.first_seen = first_seen_of(rec, wide);
    r.last_seen = last_seen_of(rec, wide);
    r.client_packets = count_of(rec, wide, kPackets + c);
    r.server_packets = count_of(rec, wide, kPackets + s);
    r.client_bytes = count_of(rec, wide, kBytes + c);
    r.server_bytes = count_of(rec, wide, kBytes + s);
    r.client_observed = rec->data.observed[c];
    r.server_observed = rec->data.observed[s];
    r.client_payload = rec->data.payload[c];
    r.server_payload = rec->data.payload[s];
    r.client_payload_len = rec->data.payload_len[c];
    r.server_payload_len = rec->data.payload_len[s];
    r.duration.tv_sec = r.last_seen.tv_sec - r.first_seen.tv_sec;
    r.duration.tv_nsec = r.last_seen.tv_nsec - r.first_seen.tv_nsec;
    if (r.duration.tv_nsec < 0) {
        r.duration.tv_sec--;
        r.duration.tv_nsec += 1000000000L;
    }
    if (r.duration.tv_sec < 0) r.duration = {0, 0};
    extras_fill(r, rec, wide, flow, c, index == RVL_FLOWS_AT_FINISH, stopping);
    reporting = flow;
    if (opt.defer_text) {
        r.client_ip[0] = r.server_ip[0] = r.transport_name[0] = r.community_id[0] = '\0';
        text_done = false;
    } else {
        fill_text();
    }

    r.priority = 255;
    r.also_matched_count = 0;
    r.also_matched = nullptr;
    if (opt.explain) {
        if (mod) r.priority = mod->priority;
        also.clear();
        struct Others {
            const rvl_module_t *named;
            std::vector<const char *> *names;
        } others{mod, &also};
        rvl_foreach_match(
            &rec->data,
            [](const rvl_module_t *m, void *u) {
                Others &o = *static_cast<Others *>(u);
                if (m != o.named && o.names->size() < RVL_FLOWS_MAX_ALSO) o.names->push_back(m->name);
            },
            &others);
        r.also_matched_count = also.size();
        r.also_matched = also.empty() ? nullptr : also.data();
    }
    r.ended_at = index;
    r.rank = rec->rank;
    r.refresh = refresh_of(rec, wide) & ((uint64_t(1) << 56) - 1);   // as the handle has always kept it
    counts.flows_reported++;
    if (callback) callback(&r, user);
    reporting = nullptr;
}

// The record's text fields, of the flow being reported.
void rvl_flows::fill_text() {
    const Flow *flow = reporting;
    const FlowRecord *rec = records.of(flow);
    const FlowKey &id = flow->id;
    rvl_flows_record_t &r = current;
    id.get_client_ip_str(r.client_ip);
    id.get_server_ip_str(r.server_ip);
    rvl_flows_transport_name(r.transport_name, r.transport);
    uint8_t a[16] = {}, b[16] = {};
    if (r.ip_version == 6) {
        std::memcpy(a, id.get_client_ip6(), 16);
        std::memcpy(b, id.get_server_ip6(), 16);
    } else {
        uint32_t ca = id.get_client_ip(), sa = id.get_server_ip();   // network order
        std::memcpy(a, &ca, 4);
        std::memcpy(b, &sa, 4);
    }
    const bool first_ports = r.transport == 1 || r.transport == 58 || r.transport == 132;
    rvl_flows_community_id(r.community_id, r.ip_version, a, b, r.transport,
                           first_ports ? rec->first_ports[0] : r.client_port,
                           first_ports ? rec->first_ports[1] : r.server_port);
    text_done = true;
}

void rvl_flows::finish_flow(Flow *flow) {
    FlowRecord *rec = records.of(flow);
    if (!rec) {   // memory ran out when it began
        tsl_release_flow(flow);
        return;
    }
    const FlowKey &id = flow->id;
    if (id.get_protocol() == 6 && (flow->flow_state == FLOW_STATE_CLOSE || flow->flow_state == FLOW_STATE_RESET)) {
        double when = tsl_clock_seconds(last_seen_of(rec, wide));
        if (id.get_ip_version() == 6) {
            closed.add(endpoints_key(AF_INET6, id.get_local_ip6(), id.get_local_port(), id.get_external_ip6(),
                                     id.get_external_port()),
                       when);
        } else {
            uint32_t l = id.get_local_ip(), e = id.get_external_ip();
            closed.add(endpoints_key(AF_INET, reinterpret_cast<const uint8_t *>(&l), id.get_local_port(),
                                     reinterpret_cast<const uint8_t *>(&e), id.get_external_port()),
                       when);
        }
    }
    report(flow);
    wide.forget(rec);
    records.destroy(flow);
    tsl_release_flow(flow);
}

extern "C" {

void rvl_flows_options_init(rvl_flows_options_t *options) {
    if (options) *options = rvl_flows_options_t{};
}

bool rvl_flows_local_valid(const char *network) {
    Cidr c;
    return network && parse_cidr(network, &c);
}

rvl_flows_t *rvl_flows_create(const rvl_flows_options_t *options, rvl_flows_callback_t callback, void *user,
                              char *error, size_t error_size) {
    put_error(error, error_size, "%s", "");
    rvl_flows_options_t defaults{};
    const rvl_flows_options_t &o = options ? *options : defaults;
    std::vector<Cidr> local;
    if (o.local_count && !o.local) {
        put_error(error, error_size, "local_count is %zu but local is NULL", o.local_count);
        return nullptr;
    }
    for (size_t i = 0; i < o.local_count; i++) {
        Cidr c;
        if (!o.local[i] || !parse_cidr(o.local[i], &c)) {
            put_error(error, error_size, "invalid local network \"%s\" (an IPv4 or IPv6 address, optionally /bits)",
                      o.local[i] ? o.local[i] : "(null)");
            return nullptr;
        }
        local.push_back(c);
    }
    Filter *filter = nullptr;
    if (o.filter && *o.filter) {
        filter = new (std::nothrow) Filter(o.filter);
        std::string why;
        if (!filter || !filter->check(&why)) {
            put_error(error, error_size, "invalid filter \"%s\": %s", o.filter, filter ? why.c_str() : "out of memory");
            delete filter;
            return nullptr;
        }
    }
    bool expected = false;
    if (!handle_alive.compare_exchange_strong(expected, true)) {
        put_error(error, error_size, "%s",
                  "another flow-naming handle is alive in this process (the flow manager keeps one table per "
                  "process): destroy it first");
        delete filter;
        return nullptr;
    }
    if (rvl_init_library() != 0) {
        put_error(error, error_size, "%s", "the identification library could not register its modules");
        delete filter;
        handle_alive = false;
        return nullptr;
    }
    rvl_flows_t *h = new (std::nothrow) rvl_flows();
    if (!h) {
        put_error(error, error_size, "%s", "out of memory");
        delete filter;
        rvl_free_library();
        handle_alive = false;
        return nullptr;
    }
    h->opt = o;
    h->opt.local = nullptr;   // the caller's strings need not outlive the call
    h->opt.local_count = 0;
    h->opt.filter = nullptr;
    h->local = std::move(local);
    h->filter = filter;
    h->callback = callback;
    h->user = user;

    tsl_reset();
    bool timewait = o.timewait || (o.anystart && !o.no_timewait);
    if (o.no_timewait) timewait = false;
    struct {
        tsl_config_t option;
        bool value;
    } settings[] = {
        {TSL_CONFIG_IGNORE_RFC1918, o.ignore_rfc1918}, {TSL_CONFIG_TCP_TIMEWAIT, timewait},
        {TSL_CONFIG_SHORT_UDP, o.short_udp},           {TSL_CONFIG_VLAN, o.vlan},
        {TSL_CONFIG_IGNORE_ICMP_ERROR, o.ignore_icmp_errors}, {TSL_CONFIG_DISABLE_IPV4, o.no_ipv4},
        {TSL_CONFIG_DISABLE_IPV6, o.no_ipv6},          {TSL_CONFIG_TCP_ANYSTART, o.anystart},
    };
    for (auto &s : settings) tsl_set_config_option(s.option, &s.value);
    return h;
}

int rvl_flows_destroy(rvl_flows_t *h) {
    if (!h) return 0;
    if (h->busy("rvl_flows_destroy")) return -1;
    // the flows still open give their records back; tessel frees the flows
    tsl_foreach_flow(
        [](Flow *f, void *arg) {
            rvl_flows_t *h = static_cast<rvl_flows_t *>(arg);
            h->wide.forget(h->records.of(f));
            h->records.destroy(f);
            return 1;
        },
        h);
    tsl_reset();
    rvl_free_library();
    delete h;
    handle_alive = false;
    return 0;
}

}  // extern "C"

namespace {

// One packet's road. A caller that looked at the packet already hands in its
// view and direction (seen); without them they are made here.
int packet_road(rvl_flows_t *h, plover_packet_t *packet, const tsl_packet_view_t *seen, uint8_t seen_dir) {
    if (!h) return -1;
    if (h->busy("rvl_flows_packet")) return -1;
    if (!packet) {
        h->error = "no packet (NULL)";
        return -1;
    }
    if (const int lt = int(trace_get_link_type(packet)); !trace_link_type_is_known(lt)) {
        char why[96];
        std::snprintf(why, sizeof why, "the packet's link type %d is not one the capture library knows", lt);
        h->error = why;
        return -1;
    }
    h->counts.packets_read++;
    // a packet the filter refuses has no index: the indexes are those of a
    // caller that filters before it feeds the handle (bastion -j's reader)
    if (h->filter) {
        std::string why;
        int take = h->filter->matches(packet, &why);
        if (take < 0) {
            h->error = "the filter \"" + h->filter->expression() + "\" fails: " + why;
            return -1;
        }
        if (!take) {
            h->counts.refused++;
            return 0;
        }
    }
    struct Advance {
        rvl_flows_t *h;
        ~Advance() { h->index++; }
    } advance{h};
    const struct timespec ts = tsl_trace_time(trace_get_timespec(packet));
    const double seconds = tsl_clock_seconds(ts);
    // a flow whose time ran out before this packet ends first, also when
    // this packet is its own: flows end at their deadline, whatever other
    // traffic came in between
    h->expire(seconds);
    tsl_packet_view_t own;
    if (!seen) tsl_view_packet(packet, &own);
    const tsl_packet_view_t &v = seen ? *seen : own;
    const uint8_t dir = seen ? seen_dir : h->direction(v);
    bool is_new = false;
    tsl_match_t match;
    Flow *flow = tsl_match_packet_to_flow(v, dir, &is_new, &match);
    if (!flow) {
        rvl_flows_unmatched_t why = unmatched_reason(match);
        if (why == RVL_FLOWS_TCP_NO_START &&
            h->closed.contains(endpoints_key(v.v6 ? AF_INET6 : AF_INET, v.src, v.sport, v.dst, v.dport), seconds))
            why = RVL_FLOWS_TCP_AFTER_CLOSE;
        h->counts.unmatched[why]++;
        return 0;
    }
    FlowRecord *rec;
    if (is_new) {
        rec = h->records.make(flow);
        if (!rec) {
            // the flow can not be followed: it stays in the table without a
            // record and leaves it unreported
            h->error = "out of memory for a new flow";
            h->expire(seconds);
            return -1;
        }
        rvl_init_data(&rec->data);
        set_first_seen(rec, h->wide, ts);
        if (v.transport && v.t_remaining >= 4 && (v.proto == 1 || v.proto == 58 || v.proto == 132)) {
            const uint8_t *hd = v.transport;
            if (v.proto == 132) {
                rec->first_ports[0] = uint16_t(hd[0] << 8 | hd[1]);
                rec->first_ports[1] = uint16_t(hd[2] << 8 | hd[3]);
            } else {
                rec->first_ports[0] = hd[0];   // type
                rec->first_ports[1] = hd[1];   // code
            }
        }
        extras_begin(rec, packet, h->index, h->input);
    } else {
        rec = h->records.of(flow);
        if (!rec) {
            h->expire(seconds);
            return -1;
        }
    }

    // a time-exceeded message comes back with the flow it quotes: it counts
    // against that flow, but its ICMP bytes are not the flow's payload
    const bool quoted = match == TSL_MATCH_QUOTED;
    if (!quoted && v.tcp) tsl_check_tcp_flags(flow, v.tcp, dir, seconds);
    tsl_update_flow_expiry_timeout(flow, seconds);
    set_refresh(rec, h->wide, h->index);
    rec->rank = uint8_t(flow->expire_place - 1);   // tsl_expiry_list_order, without the call
    const uint32_t payload = quoted ? 0 : uint32_t(trace_get_payload_length(packet));
    if (!quoted) {
        const rvl_packet_facts_t facts = {packet, payload, v.transport, v.proto, v.t_remaining};
        rvl_update_data_from(&facts, &rec->data, dir);
    }
    extras_count(rec, h->wide, v, dir, quoted, payload);

    count_add(rec, h->wide, kPackets + dir, 1);
    count_add(rec, h->wide, kBytes + dir, trace_get_wire_length(packet));
    if (is_new)
        set_last_seen(rec, h->wide, ts);
    else
        advance_last_seen(rec, h->wide, ts);
    h->counts.packets_in_flows++;
    h->expire(seconds);
    return 1;
}

}  // namespace

extern "C" {

int rvl_flows_packet(rvl_flows_t *h, plover_packet_t *packet) { return packet_road(h, packet, nullptr, 0); }

int rvl_flows_packets(rvl_flows_t *h, plover_packet_t *const *packets, size_t n, size_t *fed) {
    if (fed) *fed = 0;
    if (!h || h->busy("rvl_flows_packets")) return -1;
    if (n && !packets) {
        h->error = "no packets (NULL)";
        return -1;
    }
    // With many flows open nearly every lookup waits on memory: the slots of
    // a group of packets are fetched together, then their flows, then the
    // flows' records and expiry neighbours, and only then is each packet's
    // road run in order. A TCP segment of no flow that may not start one
    // asks the connections closed lately: with many of them its slot there
    // is fetched too. What is fetched is only a guess (an earlier packet of
    // the group may end or move a flow): the road looks everything up as it
    // would alone.
    // With fewer flows open they stay in the cache, and looking ahead only
    // costs.
    constexpr size_t kGroup = 16;
    constexpr uint64_t kManyFlows = uint64_t(1) << 16;
    const bool ahead = tsl_active_flow_count() >= kManyFlows;
    const bool closed_ahead = h->closed.size() >= kManyFlows;
    for (size_t at = 0; at < n; at += kGroup) {
        const size_t m = n - at < kGroup ? n - at : kGroup;
        uint64_t hash[kGroup];
        Flow *hint[kGroup];
        tsl_packet_view_t view[kGroup];
        uint8_t dir[kGroup];
        bool viewed[kGroup];
        for (size_t i = 0; i < m; i++) {
            plover_packet_t *p = packets[at + i];
            hash[i] = 0;
            viewed[i] = false;
            if (!ahead && !closed_ahead) continue;
            if (!p || !trace_link_type_is_known(int(trace_get_link_type(p)))) continue;
            tsl_view_packet(p, &view[i]);
            dir[i] = h->direction(view[i]);
            viewed[i] = true;
            hash[i] = tsl_lookup_hash(view[i], dir[i]);
        }
        for (size_t i = 0; i < m; i++) {
            hint[i] = tsl_lookup_hint(hash[i]);
            if (!hint[i]) continue;
            const char *f = reinterpret_cast<const char *>(hint[i]);
            for (size_t b = 0; b < sizeof(Flow); b += 64) __builtin_prefetch(f + b);
        }
        for (size_t i = 0; i < m; i++) {
            if (!hint[i]) {
                const tsl_packet_view_t &v = view[i];
                if (closed_ahead && hash[i] && v.tcp && v.src && (v.tcp->ack || !v.tcp->syn))
                    h->closed.prefetch(endpoints_key(v.v6 ? AF_INET6 : AF_INET, v.src, v.sport, v.dst, v.dport));
                continue;
            }
            if (const char *r = reinterpret_cast<const char *>(h->records.place(hint[i]->pool_ref)))
                for (size_t b = 0; b < sizeof(FlowRecord); b += 64) __builtin_prefetch(r + b, 1);
            tsl_prefetch_neighbours(hint[i]);
        }
        for (size_t i = 0; i < m; i++) {
            // the view made above is the packet's still: the road need not make it again
            if (packet_road(h, packets[at + i], viewed[i] ? &view[i] : nullptr, viewed[i] ? dir[i] : 0) < 0) {
                if (fed) *fed = at + i;
                return -1;
            }
        }
    }
    if (fed) *fed = n;
    return 0;
}

int rvl_flows_advance(rvl_flows_t *h, struct timespec ts) {
    if (!h || h->busy("rvl_flows_advance")) return -1;
    h->expire(tsl_seconds(ts));
    h->index++;
    return 0;
}

int rvl_flows_finish(rvl_flows_t *h) {
    if (!h || h->busy("rvl_flows_finish")) return -1;
    const uint64_t index = h->index;
    h->index = RVL_FLOWS_AT_FINISH;
    tsl_expire_all(0, [](Flow *done, void *arg) { static_cast<rvl_flows_t *>(arg)->finish_flow(done); }, h);
    h->index = index;
    return 0;
}

int rvl_flows_stop(rvl_flows_t *h) {
    if (!h || h->busy("rvl_flows_stop")) return -1;
    h->stopping = true;
    rvl_flows_finish(h);
    h->stopping = false;
    return 0;
}

int rvl_flows_set_input(rvl_flows_t *h, uint32_t input) {
    if (!h || h->busy("rvl_flows_set_input")) return -1;
    h->input = input;
    return 0;
}

const rvl_flows_record_t *rvl_flows_text_in_hand(rvl_flows_t *h) {
    if (!h || !h->reporting) return nullptr;
    if (!h->text_done) h->fill_text();
    return &h->current;
}

uint64_t rvl_flows_index(const rvl_flows_t *h) { return h ? h->index : UINT64_MAX; }

int rvl_flows_set_index(rvl_flows_t *h, uint64_t next) {
    if (!h || h->busy("rvl_flows_set_index")) return -1;
    h->index = next;
    return 0;
}

const char *rvl_flows_error(const rvl_flows_t *h) { return h ? h->error.c_str() : kNoHandle; }

const char *rvl_flows_unmatched_text(rvl_flows_unmatched_t reason) {
    return unsigned(reason) < RVL_FLOWS_UNMATCHED_COUNT ? kUnmatchedText[reason] : nullptr;
}

const char *rvl_flows_unmatched_key(rvl_flows_unmatched_t reason) {
    return unsigned(reason) < RVL_FLOWS_UNMATCHED_COUNT ? kUnmatchedKey[reason] : nullptr;
}

int rvl_flows_get_counts(const rvl_flows_t *h, rvl_flows_counts_t *counts) {
    if (!counts) return -1;
    if (!h) {
        *counts = rvl_flows_counts_t{};
        return -1;
    }
    *counts = h->counts;
    counts->flows_open = tsl_active_flow_count();
    return 0;
}

int rvl_flows_foreach_module(void (*callback)(const rvl_flows_module_t *module, void *user), void *user) {
    // with a live handle the library is up already and stays so
    const bool own = !handle_alive.load();
    if (own && rvl_init_library() != 0) return -1;
    struct Walk {
        void (*callback)(const rvl_flows_module_t *, void *);
        void *user;
        const char *transport;
    } walk{callback, user, "tcp"};
    auto each = [](const rvl_module_t *m, void *arg) {
        Walk &w = *static_cast<Walk *>(arg);
        rvl_flows_module_t info{w.transport, unsigned(m->priority), int(m->protocol), m->name,
                                rvl_print_category(m->category)};
        if (w.callback) w.callback(&info, w.user);
    };
    int n = rvl_foreach_module(6, each, &walk);
    walk.transport = "udp";
    n += rvl_foreach_module(17, each, &walk);
    if (own) rvl_free_library();
    return n;
}


}  // extern "C"

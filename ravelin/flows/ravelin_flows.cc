// The road of a packet from the caller to a named flow: direction, flow
// manager, observation record, and at the end of a flow its name and the
// text forms of its fields.
#include "ravelin_flows.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "filter.h"
#include "flows_internal_text.h"
#include "ravelin.h"
#include "tessel.h"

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

struct FlowRecord {
    rvl_data_t data;
    // of the flow's first packet: the ICMP type and code, or the SCTP ports
    // (where data's end leaves room before the next eight-byte field)
    uint16_t first_ports[2];
    uint64_t packets[2];
    uint64_t bytes[2];
    struct timespec first_seen;
    struct timespec last_seen;
    uint64_t refresh;          // the index of the packet that last refreshed the flow
    const ExpireList *list;    // its expiry list then; its rank is looked up as the flow ends
};

// Blocks of 2 MiB or more come on huge page boundaries and are offered to the
// system as huge pages: with many flows, faulting in small pages is a large
// part of what each new flow costs.
constexpr size_t kHugePage = size_t(2) << 20;

void *alloc_block(size_t bytes) {
    if (bytes < kHugePage) return std::malloc(bytes);
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = std::aligned_alloc(kHugePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

// Records come from slabs and go back to a free list, so a flow costs no
// allocator call. Under AddressSanitizer each comes from the heap, so that a
// record used after its flow ended is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define RVL_FLOWS_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RVL_FLOWS_POOL 0
#endif
#endif
#ifndef RVL_FLOWS_POOL
#define RVL_FLOWS_POOL 1
#endif

class RecordPool {
public:
    RecordPool() = default;
    RecordPool(const RecordPool &) = delete;
    RecordPool &operator=(const RecordPool &) = delete;
    ~RecordPool() {
        for (Cell *slab : slabs_) std::free(slab);
    }

    FlowRecord *take() {
#if RVL_FLOWS_POOL
        void *cell;
        if (free_) {
            cell = free_;
            free_ = free_->next;
        } else {
            if (used_ == capacity_ && !add_slab()) return nullptr;
            cell = &slabs_.back()[used_++];
        }
        return new (cell) FlowRecord();
#else
        return new (std::nothrow) FlowRecord();
#endif
    }

    void give(FlowRecord *rec) {
        if (!rec) return;
#if RVL_FLOWS_POOL
        rec->~FlowRecord();
        Free *f = reinterpret_cast<Free *>(rec);
        f->next = free_;
        free_ = f;
#else
        delete rec;
#endif
    }

private:
    struct Cell {
        alignas(FlowRecord) unsigned char bytes[sizeof(FlowRecord)];
    };
    struct Free {
        Free *next;
    };
    static constexpr size_t kSmallSlab = size_t(64) << 10;
    static constexpr size_t kSmallSlabs = 16;

    bool add_slab() {
        size_t bytes = slabs_.size() < kSmallSlabs ? kSmallSlab : kHugePage;
        Cell *slab = static_cast<Cell *>(alloc_block(bytes));
        if (!slab) return false;
        try {
            slabs_.push_back(slab);
        } catch (const std::bad_alloc &) {
            std::free(slab);
            return false;
        }
        used_ = 0;
        capacity_ = bytes / sizeof(Cell);
        return true;
    }

    std::vector<Cell *> slabs_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    [[maybe_unused]] Free *free_ = nullptr;
};

// ---- connections closed lately ----

// Both endpoints of a TCP connection, in a fixed order.
struct EndpointsKey {
    // lower endpoint first: address (16 bytes, IPv4 in the first 4) and port;
    // then the IP version (4 or 6), so an IPv4 pair never equals an IPv6 one
    uint8_t bytes[40];
    bool operator==(const EndpointsKey &o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

uint64_t endpoints_hash(const EndpointsKey &k) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < sizeof k.bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, k.bytes + i, 8);
        h = (h ^ w) * 0x100000001b3ULL;
    }
    return h ^ (h >> 29);
}

EndpointsKey endpoints_key(int family, const uint8_t *a, uint16_t port_a, const uint8_t *b, uint16_t port_b) {
    uint8_t x[18] = {}, y[18] = {};
    size_t n = family == AF_INET6 ? 16 : 4;
    std::memcpy(x, a, n);
    std::memcpy(y, b, n);
    std::memcpy(x + 16, &port_a, 2);
    std::memcpy(y + 16, &port_b, 2);
    EndpointsKey k{};
    bool swap = std::memcmp(x, y, sizeof x) > 0;
    std::memcpy(k.bytes, swap ? y : x, 18);
    std::memcpy(k.bytes + 18, swap ? x : y, 18);
    k.bytes[36] = family == AF_INET6 ? 6 : 4;
    return k;
}

// Endpoint pairs with the time each was last put in: open addressing with
// linear probing over one array.
class EndpointsTable {
public:
    EndpointsTable() = default;
    ~EndpointsTable() { std::free(slots_); }
    EndpointsTable(const EndpointsTable &) = delete;
    EndpointsTable &operator=(const EndpointsTable &) = delete;

    // false when memory ran out (the pair is then not kept)
    bool put(const EndpointsKey &key, double when) {
        if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
        Slot &s = slot_for(key);
        if (!used(s)) {
            s.key = key;
            count_++;
        }
        s.when = when;
        return true;
    }

    const double *get(const EndpointsKey &key) const {
        if (!count_) return nullptr;
        const Slot &s = const_cast<EndpointsTable *>(this)->slot_for(key);
        return used(s) ? &s.when : nullptr;
    }

    void clear() {
        if (count_) std::memset(static_cast<void *>(slots_), 0, capacity_ * sizeof(Slot));
        count_ = 0;
    }

    void swap(EndpointsTable &o) {
        std::swap(slots_, o.slots_);
        std::swap(capacity_, o.capacity_);
        std::swap(count_, o.count_);
    }

private:
    struct Slot {
        EndpointsKey key;   // all zero: empty (a used key has its IP version set)
        double when;
    };
    static bool used(const Slot &s) { return s.key.bytes[36] != 0; }

    Slot &slot_for(const EndpointsKey &key) {
        size_t mask = capacity_ - 1;
        for (size_t i = endpoints_hash(key) & mask;; i = (i + 1) & mask)
            if (!used(slots_[i]) || slots_[i].key == key) return slots_[i];
    }

    bool grow() {
        size_t cap = capacity_ ? capacity_ * 2 : 1024;
        Slot *fresh = static_cast<Slot *>(alloc_block(cap * sizeof(Slot)));
        if (!fresh) return false;
        std::memset(static_cast<void *>(fresh), 0, cap * sizeof(Slot));
        Slot *old = slots_;
        size_t old_cap = capacity_;
        slots_ = fresh;
        capacity_ = cap;
        for (size_t i = 0; i < old_cap; i++)
            if (used(old[i])) slot_for(old[i].key) = old[i];
        std::free(old);
        return true;
    }

    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
};

// Connections that closed lately, so that the last acknowledgement of a
// closed connection is told apart from packets of connections whose opening
// was not seen. Two generations: pairs go into the current table, and once it
// was started more than the hold time ago it becomes the previous one and the
// older is emptied, so every pair closed within the hold time is in one of
// the two.
class RecentlyClosed {
public:
    bool add(const EndpointsKey &key, double when) {
        if (!started_) {
            started_ = true;
            start_ = when;
        } else if (when - start_ > kHold) {
            current_.swap(previous_);
            current_.clear();
            start_ = when;
        }
        return current_.put(key, when);
    }
    bool contains(const EndpointsKey &key, double when) const {
        const double *t = current_.get(key);
        if (!t) t = previous_.get(key);
        return t && when - *t <= kHold;
    }

private:
    static constexpr double kHold = 240;
    EndpointsTable current_, previous_;
    bool started_ = false;
    double start_ = 0;
};

// ---- a packet's facts ----

int packet_addresses(plover_packet_t *packet, const uint8_t **src, const uint8_t **dst) {
    uint16_t ethertype = 0;
    uint32_t remaining = 0;
    uint8_t *l3 = static_cast<uint8_t *>(trace_get_layer3(packet, &ethertype, &remaining));
    if (!l3) return 0;
    if (ethertype == 0x0800 && remaining >= 20) {
        *src = l3 + 12;
        *dst = l3 + 16;
        return AF_INET;
    }
    if (ethertype == 0x86DD && remaining >= 40) {
        *src = l3 + 8;
        *dst = l3 + 24;
        return AF_INET6;
    }
    return 0;
}

struct TransportFacts {
    uint8_t proto = 0;
    uint32_t remaining = 0;
    void *header = nullptr;
    uint16_t sport = 0;   // host order; 0 without a TCP or UDP header that holds both ports
    uint16_t dport = 0;
};

TransportFacts transport_facts(plover_packet_t *packet) {
    TransportFacts t;
    t.header = trace_get_transport(packet, &t.proto, &t.remaining);
    if (t.header && (t.proto == 6 || t.proto == 17) && t.remaining >= 4) {
        const uint8_t *p = static_cast<const uint8_t *>(t.header);
        t.sport = uint16_t(p[0] << 8 | p[1]);
        t.dport = uint16_t(p[2] << 8 | p[3]);
    }
    return t;
}

bool rfc1918(const uint8_t *a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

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

double seconds_of(const struct timespec &ts) { return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9; }

constexpr long kNano = 1000000000L;

// A time whose nanoseconds are a second or more (a pcap record with a
// microsecond field of a million or more) carried into its seconds, as the
// flow manager's clock reads it; left as it is where the seconds would
// overflow.
struct timespec normalized(struct timespec ts) {
    if (ts.tv_nsec >= 0 && ts.tv_nsec < kNano) return ts;
    long carry = ts.tv_nsec / kNano;
    long nsec = ts.tv_nsec % kNano;
    if (nsec < 0) {
        nsec += kNano;
        carry--;
    }
    time_t sec;
    if (__builtin_add_overflow(ts.tv_sec, time_t(carry), &sec)) return ts;
    return {sec, nsec};
}

const char kNoHandle[] = "no flow-naming handle (NULL)";

// Whether a packet's link type is one of the capture library's: a number
// cast to the type by mistake would send the decoders down no known road.
bool known_link_type(int lt) {
    switch (lt) {
        case TRACE_TYPE_UNKNOWN: case TRACE_TYPE_CONTENT_INVALID: case TRACE_TYPE_HDLC_POS: case TRACE_TYPE_ETH:
        case TRACE_TYPE_ATM: case TRACE_TYPE_80211: case TRACE_TYPE_NONE: case TRACE_TYPE_LINUX_SLL:
        case TRACE_TYPE_PFLOG: case TRACE_TYPE_POS: case TRACE_TYPE_80211_PRISM: case TRACE_TYPE_AAL5:
        case TRACE_TYPE_DUCK: case TRACE_TYPE_80211_RADIO: case TRACE_TYPE_LLCSNAP: case TRACE_TYPE_PPP:
        case TRACE_TYPE_METADATA: case TRACE_TYPE_NONDATA: case TRACE_TYPE_OPENBSD_LOOP: case TRACE_TYPE_BSD_LOOP:
        case TRACE_TYPE_LINUX_SLL2: case TRACE_TYPE_NFLOG:
            return true;
        default:
            return false;
    }
}

// The one live handle of the process.
std::atomic<bool> handle_alive{false};

void put_error(char *error, size_t size, const char *fmt, ...) {
    if (!error || !size) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error, size, fmt, ap);
    va_end(ap);
}

int icmp_counterpart(uint8_t proto, uint8_t type) {
    static const uint8_t v4[][2] = {{8, 0}, {13, 14}, {15, 16}, {10, 9}, {17, 18}};
    static const uint8_t v6[][2] = {{128, 129}, {133, 134}, {135, 136}, {130, 131}, {139, 140}, {144, 145}};
    auto look = [type](const auto &pairs) {
        for (const auto &p : pairs) {
            if (p[0] == type) return int(p[1]);
            if (p[1] == type) return int(p[0]);
        }
        return -1;
    };
    return proto == 1 ? look(v4) : look(v6);
}

}  // namespace

struct rvl_flows {
    rvl_flows_options_t opt{};
    std::vector<Cidr> local;
    Filter *filter = nullptr;
    rvl_flows_callback_t callback = nullptr;
    void *user = nullptr;
    RecentlyClosed closed;
    RecordPool records;
    rvl_flows_counts_t counts{};
    uint64_t index = 0;     // of the packet or clock call in hand
    std::string error;
    std::vector<const char *> also;   // the record's also_matched, reused
    rvl_flows_record_t current{};     // the record being reported
    const Flow *reporting = nullptr;  // its flow, while the callback runs
    bool text_done = false;           // its text fields are filled
    // the ranks of the expiry lists met so far (tessel has a handful)
    struct RankSlot {
        const ExpireList *list;
        int rank;
        bool known;
    };
    static constexpr size_t kRankSlots = 16;
    RankSlot ranks[kRankSlots] = {};

    ~rvl_flows() { delete filter; }

    uint8_t direction(plover_packet_t *packet, const TransportFacts &t) const;
    rvl_flows_unmatched_t unmatched(plover_packet_t *packet, const TransportFacts &t) const;
    void report(Flow *flow);
    void fill_text();
    int rank_of(Flow *flow, const ExpireList *list);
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

// 0 outbound, 1 inbound: the same for both directions of one flow.
uint8_t rvl_flows::direction(plover_packet_t *packet, const TransportFacts &t) const {
    const uint8_t *src = nullptr, *dst = nullptr;
    int family = 0;
    if (!local.empty()) {
        family = packet_addresses(packet, &src, &dst);
        if (family) {
            for (const Cidr &c : local)
                if (in_cidr(c, family, src)) return 0;
            for (const Cidr &c : local)
                if (in_cidr(c, family, dst)) return 1;
        }
    }
    plover_direction_t d = trace_get_direction(packet);
    if (d == TRACE_DIR_OUTGOING || d == TRACE_DIR_INCOMING) return uint8_t(d);

    if (t.sport != t.dport) return trace_get_server_port(t.proto, t.sport, t.dport) == USE_DEST ? 0 : 1;
    // equal ports (and ICMP, which has none): the lower address sends outbound
    if (!family) family = packet_addresses(packet, &src, &dst);
    if (!family) return 0;
    return std::memcmp(src, dst, family == AF_INET ? 4 : 16) <= 0 ? 0 : 1;
}

// Why the flow manager had no flow for this packet (its own tests, in its order).
rvl_flows_unmatched_t rvl_flows::unmatched(plover_packet_t *packet, const TransportFacts &t) const {
    uint16_t ethertype = 0;
    uint32_t remaining = 0;
    uint8_t *l3 = static_cast<uint8_t *>(trace_get_layer3(packet, &ethertype, &remaining));
    if (!l3 || remaining < 1) return RVL_FLOWS_NOT_IP;
    bool v6 = (l3[0] >> 4) == 6;
    // a link layer and a version nibble that disagree: the header is not IP
    if ((ethertype == 0x0800 && (l3[0] >> 4) != 4) || (ethertype == 0x86DD && !v6)) return RVL_FLOWS_NOT_IP;
    if (v6 ? opt.no_ipv6 : opt.no_ipv4) return RVL_FLOWS_DISABLED_VERSION;
    if (ethertype != 0x0800 && ethertype != 0x86DD) return RVL_FLOWS_NOT_IP;
    if (v6 ? remaining < 40 : remaining < 20) return RVL_FLOWS_TRUNCATED;
    if (!v6 && opt.ignore_rfc1918 && (rfc1918(l3 + 12) || rfc1918(l3 + 16))) return RVL_FLOWS_PRIVATE;
    if (!t.header) return RVL_FLOWS_TRUNCATED;
    if ((t.proto == 6 || t.proto == 17) && t.sport == 0 && t.dport == 0) return RVL_FLOWS_NO_PORTS;
    if (t.proto == 6) return trace_get_tcp(packet) ? RVL_FLOWS_TCP_NO_START : RVL_FLOWS_TRUNCATED;
    if (t.proto == 1 || t.proto == 58) return t.remaining >= 4 ? RVL_FLOWS_ICMP_ERROR : RVL_FLOWS_TRUNCATED;
    return RVL_FLOWS_TRUNCATED;
}

void rvl_flows::report(Flow *flow) {
    FlowRecord *rec = static_cast<FlowRecord *>(flow->extension);
    rvl_module_t *mod = rvl_guess_protocol(&rec->data);
    const FlowId &id = flow->id;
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
    r.first_seen = rec->first_seen;
    r.last_seen = rec->last_seen;
    r.client_packets = rec->packets[c];
    r.server_packets = rec->packets[s];
    r.client_bytes = rec->bytes[c];
    r.server_bytes = rec->bytes[s];
    r.client_observed = rec->data.observed[c];
    r.server_observed = rec->data.observed[s];
    r.client_payload = rec->data.payload[c];
    r.server_payload = rec->data.payload[s];
    r.client_payload_len = rec->data.payload_len[c];
    r.server_payload_len = rec->data.payload_len[s];
    r.duration.tv_sec = rec->last_seen.tv_sec - rec->first_seen.tv_sec;
    r.duration.tv_nsec = rec->last_seen.tv_nsec - rec->first_seen.tv_nsec;
    if (r.duration.tv_nsec < 0) {
        r.duration.tv_sec--;
        r.duration.tv_nsec += 1000000000L;
    }
    if (r.duration.tv_sec < 0) r.duration = {0, 0};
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
    r.rank = uint64_t(int64_t(rank_of(flow, rec->list)));
    r.refresh = rec->refresh;
    counts.flows_reported++;
    if (callback) callback(&r, user);
    reporting = nullptr;
}

// The rank of an expiry list in tessel's order (tsl_expiry_list_order, which
// answers for a flow on the list: the flow stands on it for the question).
// The lists stay where they are while the table lives, so the answer for
// each is kept, in a slot by its address (two lists in one slot only ask
// more often).
int rvl_flows::rank_of(Flow *flow, const ExpireList *list) {
    RankSlot &slot = ranks[(reinterpret_cast<uintptr_t>(list) >> 3) % kRankSlots];
    if (!slot.known || slot.list != list) {
        ExpireList *now = flow->expire_list;
        flow->expire_list = const_cast<ExpireList *>(list);
        slot = {list, tsl_expiry_list_order(flow), true};
        flow->expire_list = now;
    }
    return slot.rank;
}

// The record's text fields, of the flow being reported.
void rvl_flows::fill_text() {
    const Flow *flow = reporting;
    const FlowRecord *rec = static_cast<const FlowRecord *>(flow->extension);
    const FlowId &id = flow->id;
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
    if (!flow->extension) {   // memory ran out when it began
        tsl_release_flow(flow);
        return;
    }
    const FlowId &id = flow->id;
    if (id.get_protocol() == 6 && (flow->flow_state == FLOW_STATE_CLOSE || flow->flow_state == FLOW_STATE_RESET)) {
        FlowRecord *rec = static_cast<FlowRecord *>(flow->extension);
        double when = seconds_of(rec->last_seen);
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
    records.give(static_cast<FlowRecord *>(flow->extension));
    flow->extension = nullptr;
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
            static_cast<rvl_flows_t *>(arg)->records.give(static_cast<FlowRecord *>(f->extension));
            f->extension = nullptr;
            return 1;
        },
        h);
    tsl_reset();
    rvl_free_library();
    delete h;
    handle_alive = false;
    return 0;
}

int rvl_flows_packet(rvl_flows_t *h, plover_packet_t *packet) {
    if (!h) return -1;
    if (h->busy("rvl_flows_packet")) return -1;
    if (!packet) {
        h->error = "no packet (NULL)";
        return -1;
    }
    if (const int lt = int(trace_get_link_type(packet)); !known_link_type(lt)) {
        char why[96];
        std::snprintf(why, sizeof why, "the packet's link type %d is not one the capture library knows", lt);
        h->error = why;
        return -1;
    }
    h->counts.packets_read++;
    struct Advance {
        rvl_flows_t *h;
        ~Advance() { h->index++; }
    } advance{h};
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
    const struct timespec ts = normalized(trace_get_timespec(packet));
    const double seconds = seconds_of(ts);
    // a flow whose time ran out before this packet ends first, also when
    // this packet is its own: flows end at their deadline, whatever other
    // traffic came in between
    h->expire(seconds);
    const TransportFacts t = transport_facts(packet);
    const uint8_t dir = h->direction(packet, t);
    bool is_new = false;
    Flow *flow = tsl_match_packet_to_flow(packet, dir, &is_new);
    if (!flow) {
        rvl_flows_unmatched_t why = h->unmatched(packet, t);
        if (why == RVL_FLOWS_TCP_NO_START) {
            const uint8_t *src, *dst;
            int family = packet_addresses(packet, &src, &dst);
            if (family && h->closed.contains(endpoints_key(family, src, t.sport, dst, t.dport), seconds))
                why = RVL_FLOWS_TCP_AFTER_CLOSE;
        }
        h->counts.unmatched[why]++;
        return 0;
    }
    FlowRecord *rec;
    if (is_new) {
        rec = h->records.take();
        if (!rec) {
            // the flow can not be followed: it stays in the table without a
            // record and leaves it unreported
            h->error = "out of memory for a new flow";
            h->expire(seconds);
            return -1;
        }
        rvl_init_data(&rec->data);
        rec->first_seen = ts;
        if (t.header && t.remaining >= 4 && (t.proto == 1 || t.proto == 58 || t.proto == 132)) {
            const uint8_t *hd = static_cast<const uint8_t *>(t.header);
            if (t.proto == 132) {
                rec->first_ports[0] = uint16_t(hd[0] << 8 | hd[1]);
                rec->first_ports[1] = uint16_t(hd[2] << 8 | hd[3]);
            } else {
                rec->first_ports[0] = hd[0];   // type
                rec->first_ports[1] = hd[1];   // code
            }
        }
        flow->extension = rec;
    } else {
        rec = static_cast<FlowRecord *>(flow->extension);
        if (!rec) {
            h->expire(seconds);
            return -1;
        }
    }

    // a time-exceeded message comes back with the flow it quotes: it counts
    // against that flow, but its ICMP bytes are not the flow's payload
    const bool quoted = (t.proto == 1 || t.proto == 58) && flow->id.get_protocol() != t.proto;
    if (!quoted && t.proto == 6) {
        if (plover_tcp_t *tcp = trace_get_tcp(packet)) tsl_check_tcp_flags(flow, tcp, dir, seconds);
    }
    tsl_update_flow_expiry_timeout(flow, seconds);
    rec->refresh = h->index;
    rec->list = flow->expire_list;
    if (!quoted) rvl_update_data(packet, &rec->data, dir);

    rec->packets[dir]++;
    rec->bytes[dir] += trace_get_wire_length(packet);
    if (is_new || ts.tv_sec > rec->last_seen.tv_sec ||
        (ts.tv_sec == rec->last_seen.tv_sec && ts.tv_nsec > rec->last_seen.tv_nsec))
        rec->last_seen = ts;
    h->counts.packets_in_flows++;
    h->expire(seconds);
    return 1;
}

int rvl_flows_advance(rvl_flows_t *h, struct timespec ts) {
    if (!h || h->busy("rvl_flows_advance")) return -1;
    h->expire(seconds_of(normalized(ts)));
    h->index++;
    return 0;
}

int rvl_flows_finish(rvl_flows_t *h) {
    if (!h || h->busy("rvl_flows_finish")) return -1;
    const uint64_t index = h->index;
    h->index = RVL_FLOWS_AT_FINISH;
    while (Flow *done = tsl_expire_next_flow(0, true)) h->finish_flow(done);
    h->index = index;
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

// "1:" and the base64 of the SHA-1 of the seed, the two addresses, the
// protocol, a zero byte and the two ports, the lower endpoint (address, then
// port) first. An ICMP message that has an answer hashes with the two types
// as its ports, so that both directions give the same ID; any other message
// is one way and hashes with its type and code, its endpoints in the order
// they came.
char *rvl_flows_community_id(char *buf, int ip_version, const uint8_t *client, const uint8_t *server, uint8_t proto,
                             uint16_t port_a, uint16_t port_b) {
    buf[0] = '\0';
    const size_t alen = ip_version == 6 ? 16 : 4;
    uint8_t a[16], b[16];
    std::memcpy(a, client, alen);
    std::memcpy(b, server, alen);
    uint16_t pa = 0, pb = 0;
    bool ports = true, ordered = true;
    switch (proto) {
        case 6:
        case 17:
        case 132:
            pa = port_a;
            pb = port_b;
            break;
        case 1:
        case 58: {
            pa = port_a;
            int answer = icmp_counterpart(proto, uint8_t(pa));
            if (answer >= 0) {
                pb = uint16_t(answer);
            } else {
                pb = port_b;
                ordered = false;
            }
            break;
        }
        default: ports = false;
    }
    if (ordered) {
        int c = std::memcmp(a, b, alen);
        if (c > 0 || (c == 0 && pa > pb)) {
            uint8_t t[16];
            std::memcpy(t, a, alen);
            std::memcpy(a, b, alen);
            std::memcpy(b, t, alen);
            std::swap(pa, pb);
        }
    }
    uint8_t data[2 + 16 + 16 + 2 + 4];
    size_t n = 0;
    data[n++] = 0;   // the seed, big-endian
    data[n++] = 0;
    std::memcpy(data + n, a, alen);
    n += alen;
    std::memcpy(data + n, b, alen);
    n += alen;
    data[n++] = proto;
    data[n++] = 0;
    if (ports) {
        data[n++] = uint8_t(pa >> 8);
        data[n++] = uint8_t(pa);
        data[n++] = uint8_t(pb >> 8);
        data[n++] = uint8_t(pb);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data, n, digest, &len, EVP_sha1(), nullptr) != 1 || len != 20) return buf;
    unsigned char text[32];
    int len64 = EVP_EncodeBlock(text, digest, 20);   // 28 characters and a zero
    if (len64 != 28) return buf;
    buf[0] = '1';
    buf[1] = ':';
    std::memcpy(buf + 2, text, 29);
    return buf;
}

}  // extern "C"

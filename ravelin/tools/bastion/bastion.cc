// bastion: names the application protocol of every flow of one or more
// traces. Packets go to the flow manager, which groups them into flows and
// hands each back when it ends; every packet of a flow is folded into the
// flow's observation record, and an ended flow is named from that record and
// printed at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli_output.h"
#include "cluster.h"
#include "cli_signals.h"
#include "html_bars.h"
#include "filter.h"
#include "ravelin.h"
#include "tessel.h"
#include "workers.h"

namespace {

const char *const kVersion = "bastion 0.1.0";

enum OutputFormat { OUT_TEXT, OUT_CSV, OUT_JSON };

// A local network for --local.
struct Cidr {
    int family;
    uint8_t addr[16];
    int bits;
    std::string text;   // as given
};

// Why a packet belongs to no flow. The summary lists these so that the
// packets read equal the packets in flows plus the packets left out.
enum Unmatched {
    UNMATCHED_NOT_IP,
    UNMATCHED_DISABLED_VERSION,
    UNMATCHED_PRIVATE,
    UNMATCHED_NO_PORTS,
    UNMATCHED_TCP_NO_START,
    UNMATCHED_TCP_AFTER_CLOSE,
    UNMATCHED_ICMP_ERROR,
    UNMATCHED_TRUNCATED,
    UNMATCHED_COUNT
};

const char *const kUnmatchedText[UNMATCHED_COUNT] = {
    "not IPv4 or IPv6",
    "IP version disabled",
    "private address (--ignore-rfc1918)",
    "TCP or UDP without ports",
    "TCP packet that may not start a flow",
    "TCP packet after its connection closed",
    "ICMP error or time-exceeded message",
    "truncated header",
};

// The same reasons as keys of the summary file.
const char *const kUnmatchedKey[UNMATCHED_COUNT] = {
    "not_ip", "ip_version_disabled", "private_address", "no_ports",
    "tcp_no_start", "tcp_after_close", "icmp_error", "truncated",
};

// Why the reading stopped before the end of the last trace.
enum Stop { STOP_NONE, STOP_SIGNAL, STOP_COUNT, STOP_DURATION };

struct Options {
    std::vector<Cidr> local;
    OutputFormat format = OUT_TEXT;
    bool summary = false;
    bool quiet = false;
    bool progress = false;
    bool anystart = false;
    bool timewait = false;
    bool no_timewait = false;
    bool short_udp = false;
    bool vlan = false;
    bool ignore_rfc1918 = false;
    bool no_ipv4 = false;
    bool no_ipv6 = false;
    bool ignore_icmp_errors = false;
    unsigned jobs = 1;   // processes that identify flows (-j)
    bool line_buffered = false;
    uint64_t count = 0;      // -c: packets to read, 0 for every one
    double duration = 0;     // --duration: seconds of reading, 0 for no limit
    bool has_filter = false;
    std::string filter;      // -f: a BPF expression
    bool iso_time = false;   // --time iso
    std::string summary_file;
    std::string report;      // --report: the HTML page
    bool explain = false;    // --explain: the naming module's priority and the others that match
    // the stages of a cluster run (bastion-cluster drives them)
    std::string map_to;      // --map-to: the folder of one trace's map
    std::string reduce_to;   // --reduce-to: the file of one partition's flow lines
    std::string merge;       // --merge: the folder of the partitions' files
    unsigned partitions = 0;
    long partition = -1;
};

// Blocks of 2 MiB or more come on huge page boundaries and are offered to
// the system as huge pages: with hundreds of thousands of flows, faulting in
// and walking small pages is a large part of what each new flow costs.
constexpr size_t kHugePage = size_t(2) << 20;

void *alloc_block(size_t bytes) {
    if (bytes < kHugePage) return std::malloc(bytes);
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = std::aligned_alloc(kHugePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);   // advice: small pages work too
    return p;
}

// What bastion keeps per flow, in the flow's extension.
struct FlowRecord {
    rvl_data_t data;
    uint64_t packets[2];
    uint64_t bytes[2];
    struct timespec first_seen;
    struct timespec last_seen;
    // with worker processes: where the flow's line goes among all workers' lines
    uint64_t refresh;   // the packet that last refreshed the flow
    int rank;           // its expiry list then
    // of the flow's first packet: the ICMP type and code, or the SCTP ports
    // (in what would be padding)
    uint16_t first_ports[2];
};

// Per-flow records come from slabs and go back to a free list, so a flow costs
// no allocator call. Under AddressSanitizer each record comes from the heap, so
// that a record used after its flow ended is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define BASTION_RECORD_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASTION_RECORD_POOL 0
#endif
#endif
#ifndef BASTION_RECORD_POOL
#define BASTION_RECORD_POOL 1
#endif

class RecordPool {
public:
    RecordPool() = default;
    RecordPool(const RecordPool &) = delete;
    RecordPool &operator=(const RecordPool &) = delete;
    ~RecordPool() {
        for (Cell *slab : slabs_) std::free(slab);
    }

    // A cleared record, or null when memory ran out.
    FlowRecord *take() {
#if BASTION_RECORD_POOL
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
#if BASTION_RECORD_POOL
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
    // small slabs first, so a short trace stays small, then huge pages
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
    size_t used_ = 0;       // cells handed out from the newest slab
    size_t capacity_ = 0;   // cells of the newest slab
    [[maybe_unused]] Free *free_ = nullptr;   // (unused when every record comes from the heap)
};

struct ProtocolTotals {
    uint64_t flows = 0;
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t also = 0;   // with --explain: flows another module also accepts
};

// A flow of the report's list of the largest.
struct TopFlow {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    std::string protocol, transport, client, server, first_seen;
    uint16_t client_port = 0, server_port = 0;
};

// Larger first; flows of equal size in an order that does not depend on
// which process saw them.
bool top_before(const TopFlow &a, const TopFlow &b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    if (a.packets != b.packets) return a.packets > b.packets;
    if (a.first_seen != b.first_seen) return a.first_seen < b.first_seen;
    if (a.protocol != b.protocol) return a.protocol < b.protocol;
    if (a.client != b.client) return a.client < b.client;
    if (a.client_port != b.client_port) return a.client_port < b.client_port;
    if (a.server != b.server) return a.server < b.server;
    if (a.server_port != b.server_port) return a.server_port < b.server_port;
    return a.transport < b.transport;
}

constexpr size_t kTopFlows = 20;

// The largest flows seen, at most kTopFlows, in order.
class TopFlows {
public:
    // Whether a flow of that size could enter the list.
    bool wants(uint64_t bytes) const { return list_.size() < kTopFlows || bytes >= list_.back().bytes; }
    void add(TopFlow f) {
        auto at = std::upper_bound(list_.begin(), list_.end(), f, top_before);
        if (at == list_.end() && list_.size() >= kTopFlows) return;
        list_.insert(at, std::move(f));
        if (list_.size() > kTopFlows) list_.pop_back();
    }
    const std::vector<TopFlow> &list() const { return list_; }

private:
    std::vector<TopFlow> list_;
};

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

[[noreturn]] void out_of_memory() {
    std::fprintf(stderr, "bastion: out of memory\n");
    std::exit(1);
}

// Endpoint pairs with the time each was last put in: open addressing with
// linear probing over one array, so a lookup costs one cache miss or two.
class EndpointsTable {
public:
    EndpointsTable() = default;
    ~EndpointsTable() { std::free(slots_); }
    EndpointsTable(const EndpointsTable &) = delete;
    EndpointsTable &operator=(const EndpointsTable &) = delete;

    void put(const EndpointsKey &key, double when) {
        if ((count_ + 1) * 2 > capacity_) grow();
        Slot &s = slot_for(key);
        if (!used(s)) {
            s.key = key;
            count_++;
        }
        s.when = when;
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

    // the slot holding key, or the empty slot where it would go
    Slot &slot_for(const EndpointsKey &key) {
        size_t mask = capacity_ - 1;
        for (size_t i = endpoints_hash(key) & mask;; i = (i + 1) & mask)
            if (!used(slots_[i]) || slots_[i].key == key) return slots_[i];
    }

    void grow() {
        size_t cap = capacity_ ? capacity_ * 2 : 1024;
        Slot *fresh = static_cast<Slot *>(alloc_block(cap * sizeof(Slot)));
        if (!fresh) out_of_memory();
        std::memset(static_cast<void *>(fresh), 0, cap * sizeof(Slot));
        Slot *old = slots_;
        size_t old_cap = capacity_;
        slots_ = fresh;
        capacity_ = cap;
        for (size_t i = 0; i < old_cap; i++)
            if (used(old[i])) slot_for(old[i].key) = old[i];
        std::free(old);
    }

    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
};

// Connections that closed lately, so that the last acknowledgement of a
// closed connection is told apart from packets of connections whose opening
// was not seen. Two generations of tables: pairs go into the current one, and
// once it was started more than the hold time ago it becomes the previous one
// and the older is emptied, so every pair closed within the hold time is in
// one of the two, and nothing is kept much longer than twice that.
class RecentlyClosed {
public:
    void add(const EndpointsKey &key, double when) {
        if (!started_) {
            started_ = true;
            start_ = when;
        } else if (when - start_ > kHold) {
            current_.swap(previous_);
            current_.clear();
            start_ = when;
        }
        current_.put(key, when);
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

struct Run {
    Options opt;
    RecentlyClosed closed;
    uint64_t packets_read = 0;
    uint64_t packets_in_flows = 0;
    uint64_t unmatched[UNMATCHED_COUNT] = {};
    uint64_t flows_done = 0;
    uint64_t refused = 0;   // packets the filter refused
    std::map<std::string, ProtocolTotals> totals;
    // the entry of totals for each name pointer seen (modules' names are static)
    std::unordered_map<const char *, ProtocolTotals *> totals_by_name;
    RecordPool records;
    TopFlows top;   // for --report
    int time_digits = 6;   // the capture's precision
    FILE *out = stdout;
    // in a worker process: where flow lines go, and the packet being handled
    bastion::LineWriter *lines = nullptr;
    uint64_t tick = 0;
    std::vector<std::string> uris;
    Filter *filter = nullptr;
    // each flow line is flushed as it is printed: a terminal, a live
    // capture or --line-buffered
    bool prompt = false;
    // how the reading ended
    Stop stop = STOP_NONE;
    int stop_signal = 0;
    bool stopped_live = false;   // the stop ended a live capture
    bool live_input = false;     // a live capture has been opened
    bool read_failed = false;
};

[[noreturn]] void usage_error(const char *fmt, const char *arg) {
    std::fprintf(stderr, "bastion: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, " (bastion --help lists the options)\n");
    std::exit(1);
}

void print_help() {
    std::printf(
        "Usage: bastion [options] URI...\n"
        "Names the application protocol of every flow of the traces, read in order.\n"
        "A URI is a trace file (plain or compressed, any format plover reads, - for\n"
        "standard input) or format:data, for example pcapfile:x.pcap or pcapint:eth0.\n"
        "\n"
        "Output:\n"
        "  -o, --output FORMAT     text (tab-separated, the default), csv (RFC 4180, CR LF)\n"
        "                          or json (JSON Lines)\n"
        "  -s, --summary           after the flows, a table per protocol and the packets\n"
        "                          that belong to no flow (with csv or json: on standard error)\n"
        "      --summary-file FILE the summary as one JSON document in FILE\n"
        "      --report FILE       an HTML page in FILE: the protocols' shares by bytes and by\n"
        "                          flows as bar charts, the packets in no flow by reason, the\n"
        "                          20 largest flows, the inputs and options (no script, nothing\n"
        "                          from the network)\n"
        "      --explain           two more fields per flow: the priority of the module that\n"
        "                          named it (255: none did) and also_matched, every other module\n"
        "                          that accepts the flow, in walk order (text and csv: joined by\n"
        "                          |; json: an array); the summary counts such flows per protocol\n"
        "  -q, --quiet             no per-flow lines (with -s: the summary alone)\n"
        "      --time FORM         first_seen and last_seen as epoch seconds (the default)\n"
        "                          or iso (ISO 8601 UTC, 2026-12-18T22:51:37.123456Z)\n"
        "      --line-buffered     write each flow line out at once (the default on a terminal\n"
        "                          and for a live capture)\n"
        "      --progress          a progress line on standard error even when it is not a terminal\n"
        "      --list-modules      the registered modules in walk order, and exit\n"
        "Input:\n"
        "  -c, --count N           stop after N packets read, then finish as at the end\n"
        "      --duration SECONDS  stop after that much time from the start of reading, then\n"
        "                          finish as at the end (for a live capture; a file or pipe\n"
        "                          stops at its next packet)\n"
        "  -f, --filter EXPR       only packets that match the BPF expression become flows;\n"
        "                          the summary counts the others\n"
        "  Ctrl-C or SIGTERM stop the reading the same way (a second Ctrl-C ends at once);\n"
        "  the exit status is then 130 or 143 for a file, 0 for a live capture\n"
        "Direction:\n"
        "  -l, --local CIDR        a local network (repeatable): packets from it are outbound;\n"
        "                          without it the capture's direction, else the server port, decides\n"
        "Flows:\n"
        "      --anystart          TCP connections already open when the capture began become\n"
        "                          flows (turns --timewait on unless --no-timewait is given)\n"
        "      --timewait          a closed TCP connection waits 120 s before it ends\n"
        "      --no-timewait       closed TCP connections end at once, even with --anystart\n"
        "      --short-udp         UDP flows with one outbound packet end after 10 s\n"
        "      --vlan              the outermost VLAN tag is part of a flow's key\n"
        "      --ignore-rfc1918    leave out IPv4 packets to or from private addresses\n"
        "      --no-ipv4           leave out IPv4 packets\n"
        "      --no-ipv6           leave out IPv6 packets\n"
        "      --ignore-icmp-errors  ICMP errors do not end the flows they quote\n"
        "  -j, --jobs N            name the flows in N worker processes (1 to 64, default 1);\n"
        "                          the output is the same as with one\n"
        "Stages of a run on a cluster (bastion-cluster runs them; the output is the same as\n"
        "of one process over the traces in order):\n"
        "      --map-to FOLDER     read the one trace given and write its packets into FOLDER,\n"
        "                          each to the partition of its flow\n"
        "      --reduce-to FILE    with --partition: name the flows of that partition from the\n"
        "                          map FOLDERs given in trace order, into FILE\n"
        "      --merge FOLDER      print the flows and summary of the reduced files in FOLDER\n"
        "                          (reduced-0000 ...) for the traces given\n"
        "      --partitions P      how many partitions (1 to 4096)\n"
        "      --partition K       the partition a reduce names (0 to P-1)\n"
        "  -h, --help              this text\n"
        "      --version           the version\n");
}

bool parse_cidr(const char *text, Cidr *c) {
    std::string s(text);
    c->text = s;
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

// The packet's network-layer addresses: family 0 when it has none.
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

// What bastion reads of a packet's transport layer, once per packet.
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
    // the ports exactly as trace_get_source_port and trace_get_destination_port give them
    if (t.header && (t.proto == 6 || t.proto == 17) && t.remaining >= 4) {
        const uint8_t *p = static_cast<const uint8_t *>(t.header);
        t.sport = uint16_t(p[0] << 8 | p[1]);
        t.dport = uint16_t(p[2] << 8 | p[3]);
    }
    return t;
}

// 0 outbound, 1 inbound: the same for both directions of one flow.
uint8_t packet_direction(const Options &opt, plover_packet_t *packet, const TransportFacts &t) {
    const uint8_t *src = nullptr, *dst = nullptr;
    int family = 0;
    if (!opt.local.empty()) {
        family = packet_addresses(packet, &src, &dst);
        if (family) {
            for (const Cidr &c : opt.local)
                if (in_cidr(c, family, src)) return 0;
            for (const Cidr &c : opt.local)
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

bool rfc1918(const uint8_t *a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

// Why the flow manager had no flow for this packet (the same tests, in its order).
Unmatched classify_unmatched(const Options &opt, plover_packet_t *packet, const TransportFacts &t) {
    uint16_t ethertype = 0;
    uint32_t remaining = 0;
    uint8_t *l3 = static_cast<uint8_t *>(trace_get_layer3(packet, &ethertype, &remaining));
    if (!l3 || remaining < 1) return UNMATCHED_NOT_IP;
    bool v6 = (l3[0] >> 4) == 6;
    if (v6 ? opt.no_ipv6 : opt.no_ipv4) return UNMATCHED_DISABLED_VERSION;
    if (ethertype != 0x0800 && ethertype != 0x86DD) return UNMATCHED_NOT_IP;
    if (v6 ? remaining < 40 : remaining < 20) return UNMATCHED_TRUNCATED;
    if (!v6 && opt.ignore_rfc1918 && (rfc1918(l3 + 12) || rfc1918(l3 + 16))) return UNMATCHED_PRIVATE;
    if (!t.header) return UNMATCHED_TRUNCATED;
    if ((t.proto == 6 || t.proto == 17) && t.sport == 0 && t.dport == 0) return UNMATCHED_NO_PORTS;
    if (t.proto == 6) return trace_get_tcp(packet) ? UNMATCHED_TCP_NO_START : UNMATCHED_TRUNCATED;
    if (t.proto == 1 || t.proto == 58) return t.remaining >= 4 ? UNMATCHED_ICMP_ERROR : UNMATCHED_TRUNCATED;
    return UNMATCHED_TRUNCATED;
}

// ---- output ----

// A time before 1970 is printed as its signed value: -4.999998 is five
// seconds back plus two microseconds, not -5 and a fraction.
void format_time(char *buf, size_t size, struct timespec ts, int digits) {
    const char *sign = "";
    long long sec = ts.tv_sec;
    long nsec = ts.tv_nsec;
    if (sec < 0) {
        sign = "-";
        if (nsec > 0) {
            sec = -(sec + 1);
            nsec = 1000000000L - nsec;
        } else {
            sec = -sec;
        }
    }
    if (digits >= 9)
        std::snprintf(buf, size, "%s%lld.%09ld", sign, sec, nsec);
    else
        std::snprintf(buf, size, "%s%lld.%06ld", sign, sec, nsec / 1000);
}

// 2026-12-18T22:51:37.123456Z: UTC, with the capture's precision.
void format_time_iso(char *buf, size_t size, struct timespec ts, int digits) {
    time_t sec = ts.tv_sec;
    struct tm tm;
    if (!gmtime_r(&sec, &tm)) {
        format_time(buf, size, ts, digits);
        return;
    }
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (digits >= 9)
        std::snprintf(buf, size, "%s.%09ldZ", date, long(ts.tv_nsec));
    else
        std::snprintf(buf, size, "%s.%06ldZ", date, long(ts.tv_nsec / 1000));
}

// last - first, never below zero (last_seen is the latest time of the flow)
struct timespec time_between(struct timespec first, struct timespec last) {
    struct timespec d;
    d.tv_sec = last.tv_sec - first.tv_sec;
    d.tv_nsec = last.tv_nsec - first.tv_nsec;
    if (d.tv_nsec < 0) {
        d.tv_sec--;
        d.tv_nsec += 1000000000L;
    }
    if (d.tv_sec < 0) d = {0, 0};
    return d;
}

// 0x and the four bytes in wire order
void format_payload(char *buf, uint32_t word) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&word);
    std::snprintf(buf, 11, "0x%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
}

// The keyword of the IANA protocol numbers in lower case, else the number.
std::string transport_name(uint8_t proto) {
    switch (proto) {
        case 1: return "icmp";
        case 2: return "igmp";
        case 6: return "tcp";
        case 17: return "udp";
        case 47: return "gre";
        case 50: return "esp";
        case 51: return "ah";
        case 58: return "ipv6-icmp";
        case 132: return "sctp";
        default: return std::to_string(proto);
    }
}

// ---- the Community ID of a flow ----

// The ICMP and ICMPv6 messages that have an answer, and that answer: such a
// flow hashes with the two types as its ports, so that both directions give
// the same ID; any other message is one way and hashes with its type and
// code, its endpoints in the order they came.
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

// Version 1 with seed 0: "1:" and the base64 of the SHA-1 of the seed, the
// two addresses, the protocol, a zero byte and the two ports, the lower
// endpoint (address, then port) first.
std::string community_id(const FlowId &id, const FlowRecord &rec) {
    const uint8_t proto = id.get_protocol();
    const bool v6 = id.get_ip_version() == 6;
    const size_t alen = v6 ? 16 : 4;
    uint8_t a[16], b[16];
    if (v6) {
        std::memcpy(a, id.get_client_ip6(), 16);
        std::memcpy(b, id.get_server_ip6(), 16);
    } else {
        uint32_t c = id.get_client_ip(), s = id.get_server_ip();   // network order
        std::memcpy(a, &c, 4);
        std::memcpy(b, &s, 4);
    }
    uint16_t pa = 0, pb = 0;
    bool ports = true, ordered = true;
    switch (proto) {
        case 6:
        case 17:
            pa = id.get_client_port();
            pb = id.get_server_port();
            break;
        case 132:
            pa = rec.first_ports[0];
            pb = rec.first_ports[1];
            break;
        case 1:
        case 58: {
            pa = rec.first_ports[0];
            int answer = icmp_counterpart(proto, uint8_t(pa));
            if (answer >= 0) {
                pb = uint16_t(answer);
            } else {
                pb = rec.first_ports[1];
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
    if (EVP_Digest(data, n, digest, &len, EVP_sha1(), nullptr) != 1 || len != 20) return "";
    unsigned char text[32];
    EVP_EncodeBlock(text, digest, 20);
    return std::string("1:") + reinterpret_cast<const char *>(text);
}

const char *const kFields[] = {"protocol",        "category",        "transport",      "client_ip",
                               "client_port",     "server_ip",       "server_port",    "first_seen",
                               "last_seen",       "client_packets",  "server_packets", "client_bytes",
                               "server_bytes",    "client_observed", "server_observed", "client_payload",
                               "server_payload",  "client_payload_len", "server_payload_len", "duration",
                               "transport_name",  "community_id"};
const size_t kFieldCount = sizeof kFields / sizeof kFields[0];
// fields printed as JSON numbers (first_seen and last_seen are strings with --time iso)
const bool kNumeric[kFieldCount] = {false, false, true, false, true, false, true, true, true, true, true,
                                    true,  true,  true, true,  false, false, true, true, true, false, false};
constexpr size_t kFirstSeen = 7, kLastSeen = 8;
// with --explain, after the others: the priority of the module that named
// the flow (255 for a flow no module named) and every other module that
// accepts its record, in walk order (in text and CSV joined by kAlsoSeparator)
const char *const kExplainFields[] = {"priority", "also_matched"};
const char kAlsoSeparator = '|';

void print_header(Run &run) {
    if (run.opt.quiet || run.opt.format == OUT_JSON) return;
    const char *sep = run.opt.format == OUT_CSV ? "," : "\t";
    for (size_t i = 0; i < kFieldCount; i++) std::fprintf(run.out, "%s%s", i ? sep : "", kFields[i]);
    if (run.opt.explain)
        for (const char *f : kExplainFields) std::fprintf(run.out, "%s%s", sep, f);
    std::fputs(run.opt.format == OUT_CSV ? "\r\n" : "\n", run.out);
}

void put_csv(std::string &out, const std::string &v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void put_json_string(std::string &out, const std::string &v) {
    out += '"';
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void emit_flow(Run &run, Flow *flow) {
    FlowRecord *rec = static_cast<FlowRecord *>(flow->extension);
    rvl_module_t *mod = rvl_guess_protocol(&rec->data);
    const char *name = mod ? mod->name : "NULL";
    const FlowId &id = flow->id;
    // the client sent the flow's first packet
    int c = id.get_init_dir() > 1 ? 0 : id.get_init_dir();
    int s = 1 - c;

    ProtocolTotals *&entry = run.totals_by_name[name];
    if (!entry) entry = &run.totals[name];
    ProtocolTotals &t = *entry;
    t.flows++;
    t.packets += rec->packets[0] + rec->packets[1];
    t.bytes += rec->bytes[0] + rec->bytes[1];
    run.flows_done++;

    // why it got its name: only asked for with --explain, the walk above
    // stopped at the first module that accepts
    std::vector<const char *> also;
    if (run.opt.explain) {
        struct Others {
            const rvl_module_t *named;
            std::vector<const char *> *names;
        } others{mod, &also};
        rvl_foreach_match(
            &rec->data,
            [](const rvl_module_t *m, void *user) {
                Others &o = *static_cast<Others *>(user);
                if (m != o.named) o.names->push_back(m->name);
            },
            &others);
        if (!also.empty()) t.also++;
    }

    char client_ip[64], server_ip[64], first[64], last[64], length[40], cpay[11], spay[11];
    const bool top = !run.opt.report.empty() && run.top.wants(rec->bytes[0] + rec->bytes[1]);
    if (run.opt.quiet && !top) return;
    id.get_client_ip_str(client_ip);
    id.get_server_ip_str(server_ip);
    auto when = run.opt.iso_time ? format_time_iso : format_time;
    when(first, sizeof first, rec->first_seen, run.time_digits);
    if (top) {
        TopFlow f;
        f.bytes = rec->bytes[0] + rec->bytes[1];
        f.packets = rec->packets[0] + rec->packets[1];
        f.protocol = name;
        f.transport = transport_name(id.get_protocol());
        f.client = client_ip;
        f.server = server_ip;
        f.client_port = id.get_client_port();
        f.server_port = id.get_server_port();
        f.first_seen = first;
        run.top.add(std::move(f));
    }
    if (run.opt.quiet) return;
    when(last, sizeof last, rec->last_seen, run.time_digits);
    format_time(length, sizeof length, time_between(rec->first_seen, rec->last_seen), run.time_digits);
    format_payload(cpay, rec->data.payload[c]);
    format_payload(spay, rec->data.payload[s]);

    std::string values[kFieldCount] = {
        name,
        rvl_print_category(rvl_categorise(mod)),
        std::to_string(id.get_protocol()),
        client_ip,
        std::to_string(id.get_client_port()),
        server_ip,
        std::to_string(id.get_server_port()),
        first,
        last,
        std::to_string(rec->packets[c]),
        std::to_string(rec->packets[s]),
        std::to_string(rec->bytes[c]),
        std::to_string(rec->bytes[s]),
        std::to_string(rec->data.observed[c]),
        std::to_string(rec->data.observed[s]),
        cpay,
        spay,
        std::to_string(rec->data.payload_len[c]),
        std::to_string(rec->data.payload_len[s]),
        length,
        transport_name(id.get_protocol()),
        community_id(id, *rec),
    };
    std::string line;
    std::string priority, joined;
    if (run.opt.explain) {
        priority = std::to_string(mod ? unsigned(mod->priority) : 255u);
        for (size_t i = 0; i < also.size(); i++) {
            if (i) joined += kAlsoSeparator;
            joined += also[i];
        }
    }
    switch (run.opt.format) {
        case OUT_TEXT:
            for (size_t i = 0; i < kFieldCount; i++) {
                if (i) line += '\t';
                line += values[i];
            }
            if (run.opt.explain) line += '\t' + priority + '\t' + joined;
            break;
        case OUT_CSV:
            for (size_t i = 0; i < kFieldCount; i++) {
                if (i) line += ',';
                put_csv(line, values[i]);
            }
            if (run.opt.explain) {
                line += ',' + priority + ',';
                put_csv(line, joined);
            }
            break;
        case OUT_JSON:
            line += '{';
            for (size_t i = 0; i < kFieldCount; i++) {
                if (i) line += ',';
                line += '"';
                line += kFields[i];
                line += "\":";
                if (kNumeric[i] && !(run.opt.iso_time && (i == kFirstSeen || i == kLastSeen)))
                    line += values[i];
                else
                    put_json_string(line, values[i]);
            }
            if (run.opt.explain) {
                line += ",\"priority\":" + priority + ",\"also_matched\":[";
                for (size_t i = 0; i < also.size(); i++) {
                    if (i) line += ',';
                    put_json_string(line, also[i]);
                }
                line += ']';
            }
            line += '}';
            break;
    }
    // CSV records end in CR LF
    line += run.opt.format == OUT_CSV ? "\r\n" : "\n";
    if (run.lines) {
        run.lines->line({run.tick, uint64_t(rec->rank), rec->refresh}, line);
    } else {
        std::fwrite(line.data(), 1, line.size(), run.out);
        if (run.prompt) std::fflush(run.out);
    }
}

void finish_flow(Run &run, Flow *flow) {
    const FlowId &id = flow->id;
    if (id.get_protocol() == 6 && (flow->flow_state == FLOW_STATE_CLOSE || flow->flow_state == FLOW_STATE_RESET)) {
        FlowRecord *rec = static_cast<FlowRecord *>(flow->extension);
        double when = double(rec->last_seen.tv_sec) + double(rec->last_seen.tv_nsec) / 1e9;
        if (id.get_ip_version() == 6) {
            run.closed.add(endpoints_key(AF_INET6, id.get_local_ip6(), id.get_local_port(), id.get_external_ip6(),
                                         id.get_external_port()),
                           when);
        } else {
            uint32_t local = id.get_local_ip(), external = id.get_external_ip();
            run.closed.add(endpoints_key(AF_INET, reinterpret_cast<const uint8_t *>(&local), id.get_local_port(),
                                         reinterpret_cast<const uint8_t *>(&external), id.get_external_port()),
                           when);
        }
    }
    emit_flow(run, flow);
    run.records.give(static_cast<FlowRecord *>(flow->extension));
    flow->extension = nullptr;
    tsl_release_flow(flow);
}

// The protocols by bytes, then flows, and their sums.
struct SummaryTable {
    std::vector<std::pair<std::string, ProtocolTotals>> rows;
    ProtocolTotals all;
    double share(const ProtocolTotals &t) const {
        return all.bytes ? 100.0 * double(t.bytes) / double(all.bytes) : 0.0;
    }
};

SummaryTable summary_table(const Run &run) {
    SummaryTable s;
    s.rows.assign(run.totals.begin(), run.totals.end());
    std::stable_sort(s.rows.begin(), s.rows.end(), [](const auto &a, const auto &b) {
        if (a.second.bytes != b.second.bytes) return a.second.bytes > b.second.bytes;
        return a.second.flows > b.second.flows;
    });
    for (auto &r : s.rows) {
        s.all.bytes += r.second.bytes;
        s.all.flows += r.second.flows;
        s.all.packets += r.second.packets;
        s.all.also += r.second.also;
    }
    return s;
}

// After the flow lines of text output; with CSV or JSON on standard error,
// so that standard output holds records only.
void print_summary(Run &run) {
    FILE *out = run.opt.format == OUT_TEXT ? run.out : stderr;
    if (!run.opt.quiet && out == run.out) std::fputc('\n', out);
    const SummaryTable table = summary_table(run);
    size_t width = 8;
    for (auto &r : table.rows) width = std::max(width, r.first.size());
    // with --explain a last column: the flows that another module also accepts
    const bool explain = run.opt.explain;
    std::fprintf(out, "%-*s %10s %12s %15s %7s", int(width), "protocol", "flows", "packets", "bytes", "share");
    std::fputs(explain ? " also_matched\n" : "\n", out);
    for (auto &r : table.rows) {
        std::fprintf(out, "%-*s %10" PRIu64 " %12" PRIu64 " %15" PRIu64 " %6.2f%%", int(width), r.first.c_str(),
                     r.second.flows, r.second.packets, r.second.bytes, table.share(r.second));
        if (explain) std::fprintf(out, " %12" PRIu64, r.second.also);
        std::fputc('\n', out);
    }
    std::fprintf(out, "%-*s %10" PRIu64 " %12" PRIu64 " %15" PRIu64 " %6.2f%%", int(width), "total",
                 table.all.flows, table.all.packets, table.all.bytes, table.all.bytes ? 100.0 : 0.0);
    if (explain) std::fprintf(out, " %12" PRIu64, table.all.also);
    std::fputc('\n', out);
    std::fprintf(out, "\npackets read: %" PRIu64 "\n", run.packets_read);
    std::fprintf(out, "packets in flows: %" PRIu64 "\n", run.packets_in_flows);
    if (run.opt.has_filter) std::fprintf(out, "packets refused by the filter: %" PRIu64 "\n", run.refused);
    for (int i = 0; i < UNMATCHED_COUNT; i++) {
        if (!run.unmatched[i]) continue;
        std::fprintf(out, "packets in no flow, %s: %" PRIu64 "\n", kUnmatchedText[i], run.unmatched[i]);
    }
    if (run.unmatched[UNMATCHED_TCP_NO_START] && !run.opt.anystart)
        std::fprintf(out,
                     "(%" PRIu64 " TCP packets belong to connections that began before the capture or whose "
                     "opening was not seen; --anystart counts them as flows)\n",
                     run.unmatched[UNMATCHED_TCP_NO_START]);
}

// The summary as one JSON document: what was read with which options, the
// table, and where every packet went.
std::string summary_json(const Run &run) {
    const Options &o = run.opt;
    const SummaryTable table = summary_table(run);
    std::string j = "{\n  \"inputs\": [";
    for (size_t i = 0; i < run.uris.size(); i++) {
        if (i) j += ", ";
        put_json_string(j, run.uris[i]);
    }
    char num[64];
    auto u64 = [&](uint64_t v) { return std::to_string(v); };
    auto flag = [](bool v) { return v ? "true" : "false"; };
    const char *formats[] = {"text", "csv", "json"};
    j += "],\n  \"options\": {\"output\": \"";
    j += formats[o.format];
    j += "\", \"time\": \"";
    j += o.iso_time ? "iso" : "epoch";
    j += "\", \"local\": [";
    for (size_t i = 0; i < o.local.size(); i++) {
        if (i) j += ", ";
        put_json_string(j, o.local[i].text);
    }
    j += "]";
    const std::pair<const char *, bool> flags[] = {
        {"anystart", o.anystart},         {"timewait", o.timewait},
        {"no_timewait", o.no_timewait},   {"short_udp", o.short_udp},
        {"vlan", o.vlan},                 {"ignore_rfc1918", o.ignore_rfc1918},
        {"no_ipv4", o.no_ipv4},           {"no_ipv6", o.no_ipv6},
        {"ignore_icmp_errors", o.ignore_icmp_errors},
    };
    for (const auto &f : flags) {
        j += ", \"";
        j += f.first;
        j += "\": ";
        j += flag(f.second);
    }
    j += ", \"count\": ";
    j += o.count ? u64(o.count) : "null";
    j += ", \"duration\": ";
    std::snprintf(num, sizeof num, "%.15g", o.duration);
    j += o.duration > 0 ? num : "null";
    j += ", \"filter\": ";
    if (o.has_filter)
        put_json_string(j, o.filter);
    else
        j += "null";
    if (o.explain) j += ", \"explain\": true";
    j += "},\n  \"complete\": ";
    j += flag(run.stop == STOP_NONE && !run.read_failed);
    j += ",\n  \"stopped_by\": ";
    switch (run.stop) {
        case STOP_NONE: j += "null"; break;
        case STOP_COUNT: j += "\"count\""; break;
        case STOP_DURATION: j += "\"duration\""; break;
        case STOP_SIGNAL: j += run.stop_signal == SIGINT ? "\"SIGINT\"" : "\"SIGTERM\""; break;
    }
    j += ",\n  \"read_error\": ";
    j += flag(run.read_failed);
    j += ",\n  \"protocols\": [";
    for (size_t i = 0; i < table.rows.size(); i++) {
        const auto &r = table.rows[i];
        j += i ? ",\n    {\"protocol\": " : "\n    {\"protocol\": ";
        put_json_string(j, r.first);
        std::snprintf(num, sizeof num, "%.2f", table.share(r.second));
        j += ", \"flows\": " + u64(r.second.flows) + ", \"packets\": " + u64(r.second.packets) +
             ", \"bytes\": " + u64(r.second.bytes) + ", \"share\": " + num;
        if (o.explain) j += ", \"also_matched\": " + u64(r.second.also);
        j += "}";
    }
    j += table.rows.empty() ? "],\n" : "\n  ],\n";
    j += "  \"total\": {\"flows\": " + u64(table.all.flows) + ", \"packets\": " + u64(table.all.packets) +
         ", \"bytes\": " + u64(table.all.bytes);
    if (o.explain) j += ", \"also_matched\": " + u64(table.all.also);
    j += "},\n";
    j += "  \"packets\": {\"read\": " + u64(run.packets_read) + ", \"in_flows\": " + u64(run.packets_in_flows) +
         ", \"refused_by_filter\": " + u64(run.refused) + ", \"in_no_flow\": {";
    for (int i = 0; i < UNMATCHED_COUNT; i++) {
        if (i) j += ", ";
        j += "\"";
        j += kUnmatchedKey[i];
        j += "\": " + u64(run.unmatched[i]);
    }
    j += "}}\n}\n";
    return j;
}

// Written under a temporary name beside it and renamed once whole, so a
// file that is there is complete. False after saying why (what: "the
// summary file").
bool write_whole_file(const std::string &path, const std::string &text, const char *what) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        std::fprintf(stderr, "bastion: writing %s %s: %s\n", what, path.c_str(), std::strerror(errno));
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t off = 0;
    int why = 0;
    while (off < text.size()) {
        ssize_t w = write(fd, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            why = w < 0 ? errno : EIO;
            break;
        }
        off += size_t(w);
    }
    if (close(fd) != 0 && !why) why = errno;
    if (!why && rename(tmp.c_str(), path.c_str()) != 0) why = errno;
    if (why) {
        unlink(tmp.c_str());
        std::fprintf(stderr, "bastion: writing %s %s: %s\n", what, path.c_str(), std::strerror(why));
        return false;
    }
    return true;
}

// The run's options as the report lists them: name and value.
std::vector<std::pair<std::string, std::string>> option_list(const Options &o) {
    std::vector<std::pair<std::string, std::string>> list;
    const char *formats[] = {"text", "csv", "json"};
    list.push_back({"output", formats[o.format]});
    list.push_back({"time", o.iso_time ? "iso" : "epoch"});
    std::string local;
    for (const Cidr &c : o.local) local += (local.empty() ? "" : " ") + c.text;
    list.push_back({"local", local.empty() ? "none" : local});
    const std::pair<const char *, bool> flags[] = {
        {"anystart", o.anystart},       {"timewait", o.timewait},
        {"no-timewait", o.no_timewait}, {"short-udp", o.short_udp},
        {"vlan", o.vlan},               {"ignore-rfc1918", o.ignore_rfc1918},
        {"no-ipv4", o.no_ipv4},         {"no-ipv6", o.no_ipv6},
        {"ignore-icmp-errors", o.ignore_icmp_errors}, {"explain", o.explain},
    };
    for (const auto &f : flags) list.push_back({f.first, f.second ? "yes" : "no"});
    list.push_back({"count", o.count ? std::to_string(o.count) : "every packet"});
    char num[64];
    std::snprintf(num, sizeof num, "%.15g s", o.duration);
    list.push_back({"duration", o.duration > 0 ? num : "no limit"});
    list.push_back({"filter", o.has_filter ? o.filter : "none"});
    return list;
}

// The report: a page that needs nothing from elsewhere (no script, font or
// style): the protocols' shares as bars, the packets in no flow, the largest
// flows, and what was read with which options. Every text is escaped.
std::string report_html(const Run &run) {
    using suite_html::escaped;
    using suite_html::grouped;
    const SummaryTable table = summary_table(run);
    const bool explain = run.opt.explain;
    char pct[32];
    auto percent = [&](uint64_t part, uint64_t whole) {
        std::snprintf(pct, sizeof pct, "%.2f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
        return std::string(pct);
    };
    auto plural = [](uint64_t n, const char *one, const char *many) { return grouped(n) + " " + (n == 1 ? one : many); };

    std::string o = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>bastion report</title>\n"
                    "</head>\n<body style=\"font-family: sans-serif; margin: 1em 2em\">\n<h1>bastion report</h1>\n";
    o += "<p class=\"totals\">" + plural(table.all.flows, "flow", "flows") + ", " +
         plural(table.all.packets, "packet", "packets") + " and " + plural(table.all.bytes, "byte", "bytes") +
         " in flows, of " + plural(run.packets_read, "packet", "packets") + " read";
    if (run.stop != STOP_NONE || run.read_failed) o += "; the reading did not reach the end of the traces";
    o += ".</p>\n";

    std::vector<suite_html::HBar> by_bytes, by_flows;
    for (const auto &r : table.rows) {
        by_bytes.push_back({r.first, double(r.second.bytes),
                            plural(r.second.bytes, "byte", "bytes") + " (" + percent(r.second.bytes, table.all.bytes) + ")"});
        by_flows.push_back({r.first, double(r.second.flows),
                            plural(r.second.flows, "flow", "flows") + " (" + percent(r.second.flows, table.all.flows) + ")"});
    }
    o += "<h2 id=\"by-bytes\">Protocols by bytes</h2>\n";
    o += suite_html::horizontal_bars_svg("bytes", "Protocols by bytes", by_bytes, "#1f77b4");
    o += "<h2 id=\"by-flows\">Protocols by flows</h2>\n";
    o += suite_html::horizontal_bars_svg("flows", "Protocols by flows", by_flows, "#ff7f0e");

    o += "<table class=\"protocols\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n"
         "<tr><th>protocol</th><th>flows</th><th>packets</th><th>bytes</th><th>share of bytes</th>";
    if (explain) o += "<th>flows another module also matched</th>";
    o += "</tr>\n";
    auto protocol_row = [&](const char *cls, const std::string &name, const ProtocolTotals &t) {
        o += std::string("<tr class=\"") + cls + "\"><td>" + escaped(name) + "</td><td align=\"right\">" +
             grouped(t.flows) + "</td><td align=\"right\">" + grouped(t.packets) + "</td><td align=\"right\">" +
             grouped(t.bytes) + "</td><td align=\"right\">" + percent(t.bytes, table.all.bytes) + "</td>";
        if (explain) o += "<td align=\"right\">" + grouped(t.also) + "</td>";
        o += "</tr>\n";
    };
    for (const auto &r : table.rows) protocol_row("protocol", r.first, r.second);
    protocol_row("total", "total", table.all);
    o += "</table>\n";

    std::vector<suite_html::HBar> unmatched;
    uint64_t left_out = 0;
    for (int i = 0; i < UNMATCHED_COUNT; i++) {
        left_out += run.unmatched[i];
        if (run.unmatched[i])
            unmatched.push_back({kUnmatchedText[i], double(run.unmatched[i]), plural(run.unmatched[i], "packet", "packets")});
    }
    o += "<h2 id=\"no-flow\">Packets in no flow, by reason</h2>\n<p>" + plural(left_out, "packet", "packets") +
         " in no flow";
    if (run.opt.has_filter) o += "; " + plural(run.refused, "packet", "packets") + " refused by the filter";
    o += ".</p>\n";
    o += suite_html::horizontal_bars_svg("no-flow", "Packets in no flow, by reason", unmatched, "#7f7f7f");

    const std::vector<TopFlow> &top = run.top.list();
    o += "<h2 id=\"top-flows\">The " + std::to_string(kTopFlows) + " largest flows, by bytes</h2>\n";
    if (top.empty()) {
        o += "<p>No flows.</p>\n";
    } else {
        o += "<table class=\"top-flows\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n"
             "<tr><th>#</th><th>protocol</th><th>transport</th><th>client</th><th>server</th><th>bytes</th>"
             "<th>packets</th><th>first seen</th></tr>\n";
        for (size_t i = 0; i < top.size(); i++) {
            const TopFlow &f = top[i];
            bool v6 = f.client.find(':') != std::string::npos;
            auto endpoint = [&](const std::string &ip, uint16_t port) {
                return escaped(v6 ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port));
            };
            o += "<tr class=\"flow\"><td>" + std::to_string(i + 1) + "</td><td>" + escaped(f.protocol) + "</td><td>" +
                 escaped(f.transport) + "</td><td>" + endpoint(f.client, f.client_port) + "</td><td>" +
                 endpoint(f.server, f.server_port) + "</td><td align=\"right\">" + grouped(f.bytes) +
                 "</td><td align=\"right\">" + grouped(f.packets) + "</td><td>" + escaped(f.first_seen) +
                 "</td></tr>\n";
        }
        o += "</table>\n";
    }

    o += "<h2 id=\"run\">Inputs and options</h2>\n<ol class=\"inputs\">\n";
    for (const std::string &uri : run.uris) o += " <li>" + escaped(uri) + "</li>\n";
    o += "</ol>\n<table class=\"options\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n";
    for (const auto &kv : option_list(run.opt))
        o += "<tr><th align=\"left\">" + escaped(kv.first) + "</th><td>" + escaped(kv.second) + "</td></tr>\n";
    o += "</table>\n</body>\n</html>\n";
    return o;
}

// Everything after the last flow line: the summary wherever it goes. False
// when the summary file or the report could not be written.
bool finish_summary(Run &run) {
    if (run.opt.summary) print_summary(run);
    bool ok = true;
    if (!run.opt.summary_file.empty() && !write_whole_file(run.opt.summary_file, summary_json(run), "the summary file"))
        ok = false;
    if (!run.opt.report.empty() && !write_whole_file(run.opt.report, report_html(run), "the report"))
        ok = false;
    return ok;
}

// ---- progress ----

struct Progress {
    bool on = false;
    struct timespec start {};
    struct timespec last {};
    bool shown = false;
};

double elapsed(const struct timespec &a, const struct timespec &b) {
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

void show_progress(Progress &p, const Run &run, uint64_t flows, plover_t *trace, bool final) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!final && elapsed(p.last, now) < 0.5) return;
    p.last = now;
    double secs = elapsed(p.start, now);
    int64_t done = trace ? trace_get_bytes_read(trace) : -1;
    int64_t size = trace ? trace_get_file_size(trace) : -1;
    char where[64] = "";
    if (done >= 0 && size > 0)
        std::snprintf(where, sizeof where, "%.1f/%.1f MB (%.0f%%) ", double(done) / 1e6, double(size) / 1e6,
                      100.0 * double(done) / double(size));
    else if (done >= 0)
        std::snprintf(where, sizeof where, "%.1f MB ", double(done) / 1e6);
    std::fprintf(stderr, "\r%s%" PRIu64 " packets, %" PRIu64 " flows, %.0f packets/s   ", where, run.packets_read,
                 flows, secs > 0 ? double(run.packets_read) / secs : 0.0);
    p.shown = true;
}

// ---- the main loop ----

double seconds_of(const struct timespec &ts) { return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9; }

// Every flow that has ended or timed out by the trace time seconds.
void expire_flows(Run &run, double seconds) {
    while (Flow *done = tsl_expire_next_flow(seconds, false)) finish_flow(run, done);
}

void handle_packet(Run &run, plover_packet_t *packet) {
    run.packets_read++;
    const TransportFacts t = transport_facts(packet);
    uint8_t dir = packet_direction(run.opt, packet, t);
    bool is_new = false;
    Flow *flow = tsl_match_packet_to_flow(packet, dir, &is_new);
    struct timespec ts = trace_get_timespec(packet);
    double seconds = seconds_of(ts);
    if (!flow) {
        Unmatched why = classify_unmatched(run.opt, packet, t);
        if (why == UNMATCHED_TCP_NO_START) {
            const uint8_t *src, *dst;
            int family = packet_addresses(packet, &src, &dst);
            if (family && run.closed.contains(endpoints_key(family, src, t.sport, dst, t.dport), seconds))
                why = UNMATCHED_TCP_AFTER_CLOSE;
        }
        run.unmatched[why]++;
        // a packet in no flow still moves the trace's time on
        expire_flows(run, seconds);
        return;
    }
    FlowRecord *rec;
    if (is_new) {
        rec = run.records.take();
        if (!rec) out_of_memory();
        rvl_init_data(&rec->data);
        rec->first_seen = ts;
        if (t.header && t.remaining >= 4 && (t.proto == 1 || t.proto == 58 || t.proto == 132)) {
            const uint8_t *h = static_cast<const uint8_t *>(t.header);
            if (t.proto == 132) {
                rec->first_ports[0] = uint16_t(h[0] << 8 | h[1]);
                rec->first_ports[1] = uint16_t(h[2] << 8 | h[3]);
            } else {
                rec->first_ports[0] = h[0];   // type
                rec->first_ports[1] = h[1];   // code
            }
        }
        flow->extension = rec;
    } else {
        rec = static_cast<FlowRecord *>(flow->extension);
    }

    // a time-exceeded message comes back with the flow it quotes: it counts
    // against that flow, but its ICMP bytes are not the flow's payload
    bool quoted = (t.proto == 1 || t.proto == 58) && flow->id.get_protocol() != t.proto;
    if (!quoted && t.proto == 6) {
        if (plover_tcp_t *tcp = trace_get_tcp(packet)) tsl_check_tcp_flags(flow, tcp, dir, seconds);
    }
    tsl_update_flow_expiry_timeout(flow, seconds);
    if (run.lines) {
        rec->refresh = run.tick;
        rec->rank = tsl_expiry_list_order(flow);
    }
    if (!quoted) rvl_update_data(packet, &rec->data, dir);

    rec->packets[dir]++;
    rec->bytes[dir] += trace_get_wire_length(packet);
    // the latest time of the flow, also when the trace's clock went back
    if (is_new || ts.tv_sec > rec->last_seen.tv_sec ||
        (ts.tv_sec == rec->last_seen.tv_sec && ts.tv_nsec > rec->last_seen.tv_nsec))
        rec->last_seen = ts;
    run.packets_in_flows++;
    expire_flows(run, seconds);
}

int list_modules() {
    if (rvl_init_library() != 0) return 1;
    auto print = [](const rvl_module_t *m, void *transport) {
        std::printf("%s\t%u\t%d\t%s\t%s\n", static_cast<const char *>(transport), unsigned(m->priority),
                    int(m->protocol), m->name, rvl_print_category(m->category));
    };
    rvl_foreach_module(6, print, const_cast<char *>("tcp"));
    rvl_foreach_module(17, print, const_cast<char *>("udp"));
    rvl_free_library();
    return 0;
}

void configure_flow_manager(const Options &opt) {
    bool timewait = opt.timewait || (opt.anystart && !opt.no_timewait);
    if (opt.no_timewait) timewait = false;
    struct {
        tsl_config_t option;
        bool value;
    } settings[] = {
        {TSL_CONFIG_IGNORE_RFC1918, opt.ignore_rfc1918}, {TSL_CONFIG_TCP_TIMEWAIT, timewait},
        {TSL_CONFIG_SHORT_UDP, opt.short_udp},           {TSL_CONFIG_VLAN, opt.vlan},
        {TSL_CONFIG_IGNORE_ICMP_ERROR, opt.ignore_icmp_errors}, {TSL_CONFIG_DISABLE_IPV4, opt.no_ipv4},
        {TSL_CONFIG_DISABLE_IPV6, opt.no_ipv6},          {TSL_CONFIG_TCP_ANYSTART, opt.anystart},
    };
    for (auto &s : settings) tsl_set_config_option(s.option, &s.value);
}


// Set by the --duration timer.
volatile sig_atomic_t duration_over = 0;

extern "C" void on_duration_over(int) {
    duration_over = 1;
    trace_interrupt();   // a live capture waiting for packets ends at once
}

// One shot of the real-time clock: SIGALRM after the duration.
void start_duration_timer(double seconds) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_duration_over;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval t {};
    double whole = std::floor(seconds);
    t.it_value.tv_sec = time_t(whole);
    t.it_value.tv_usec = suseconds_t((seconds - whole) * 1e6);
    if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
    setitimer(ITIMER_REAL, &t, nullptr);
}

// Whether the reading is to stop now (and why, in run.stop).
bool stop_reading(Run &run, uint64_t read) {
    if (cli::stop_requested()) {
        run.stop = STOP_SIGNAL;
        run.stop_signal = cli::stop_signal;
    } else if (duration_over) {
        run.stop = STOP_DURATION;
    } else if (run.opt.count && read >= run.opt.count) {
        run.stop = STOP_COUNT;
    }
    return run.stop != STOP_NONE;
}

// trace_open_for_reading, with the program's name before the reason.
plover_t *open_trace(const char *uri) {
    plover_t *trace = trace_create(uri);
    if (trace_is_err(trace)) {
        trace_perror(trace, "bastion: Opening trace file");
        trace_destroy(trace);
        return nullptr;
    }
    if (trace_start(trace) == -1) {
        trace_perror(trace, "bastion: Starting trace");
        trace_destroy(trace);
        return nullptr;
    }
    return trace;
}

// Reads the traces in order and hands every packet that the filter lets
// through to handle(packet), which says false to stop. Stops early for a
// signal, -c or --duration (run.stop says which). Returns 1 when a trace
// could not be opened or failed part-way, or the filter failed (after saying
// so), else 0.
template <typename Handle, typename Flows>
int read_traces(Run &run, char **uris, int count, Progress &progress, int *digits, Handle handle, Flows flows,
                bool *stopped) {
    *stopped = false;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        return 1;
    }
    if (run.opt.duration > 0) start_duration_timer(run.opt.duration);
    int status = 0;
    uint64_t read = 0;
    for (int i = 0; i < count && status == 0 && !*stopped && run.stop == STOP_NONE; i++) {
        plover_t *trace = open_trace(uris[i]);
        if (!trace) {
            status = 1;
            break;
        }
        const bool live = trace_get_format_type(trace) == TRACE_FORMAT_PCAP;
        if (live) {
            run.live_input = true;
            run.prompt = true;   // flow lines as they come, the header first
            std::fflush(stdout);
        }
        int precision = trace_get_time_precision(trace);
        if (precision > *digits) *digits = precision;
        uint64_t n = 0;
        int r;
        bool filter_failed = false;
        while ((r = trace_read_packet(trace, packet)) > 0) {
            read++;
            int take = 1;
            if (run.filter) {
                std::string why;
                take = run.filter->matches(packet, &why);
                if (take < 0) {
                    std::fprintf(stderr, "bastion: the filter \"%s\" fails on %s: %s\n", run.filter->expression().c_str(),
                                 trace_get_uri(trace), why.c_str());
                    filter_failed = true;
                    status = 1;
                    break;
                }
            }
            if (take) {
                if (!handle(packet)) {
                    *stopped = true;
                    break;
                }
            } else {
                run.packets_read++;
                run.refused++;
            }
            if (progress.on && (++n & 0xffff) == 0) show_progress(progress, run, flows(), trace, false);
            if (stop_reading(run, read)) break;
        }
        // a live capture ends by a signal or the timer as a trace ends; a
        // stop between two traces leaves the rest unread
        if (r == 0 && run.stop == STOP_NONE && (live || i + 1 < count)) stop_reading(run, read);
        if (run.stop != STOP_NONE) run.stopped_live = live;
        if (!*stopped && !filter_failed && (r < 0 || trace_is_err(trace))) {
            // every flow seen so far is still printed
            trace_perror(trace, "bastion: Reading packets");
            status = 1;
        }
        if (progress.on) show_progress(progress, run, flows(), trace, true);
        trace_destroy(trace);
    }
    if (progress.on && progress.shown) std::fputc('\n', stderr);
    trace_destroy_packet(packet);
    run.read_failed = status != 0;
    return status;
}

// One process reads, names and prints.
int run_alone(Run &run, char **uris, int count, Progress &progress) {
    bool stopped;
    int status = read_traces(
        run, uris, count, progress, &run.time_digits,
        [&](plover_packet_t *packet) {
            handle_packet(run, packet);
            return true;
        },
        [&] { return run.flows_done + tsl_active_flow_count(); }, &stopped);
    while (Flow *done = tsl_expire_next_flow(0, true)) finish_flow(run, done);
    if (!finish_summary(run)) status = 1;
    return status;
}

// ---- worker processes ----

// A worker's counts, as text for the merging process.
std::string summary_text(const Run &run) {
    char line[160];
    std::snprintf(line, sizeof line, "p\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n", run.packets_read,
                  run.packets_in_flows, run.flows_done);
    std::string text = line;
    for (int i = 0; i < UNMATCHED_COUNT; i++) {
        std::snprintf(line, sizeof line, "u\t%d\t%" PRIu64 "\n", i, run.unmatched[i]);
        text += line;
    }
    if (run.refused || run.stop != STOP_NONE || run.read_failed) {
        std::snprintf(line, sizeof line, "e\t%" PRIu64 "\t%d\t%d\t%d\n", run.refused, int(run.stop), run.stop_signal,
                      int(run.read_failed));
        text += line;
    }
    for (const auto &kv : run.totals) {
        std::snprintf(line, sizeof line, "t\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t", kv.second.flows,
                      kv.second.packets, kv.second.bytes, kv.second.also);
        text += line;
        text += kv.first;
        text += '\n';
    }
    // the worker's largest flows (no field holds a tab)
    for (const TopFlow &f : run.top.list()) {
        std::snprintf(line, sizeof line, "f\t%" PRIu64 "\t%" PRIu64 "\t%u\t%u\t", f.bytes, f.packets,
                      unsigned(f.client_port), unsigned(f.server_port));
        text += line;
        text += f.protocol + '\t' + f.transport + '\t' + f.client + '\t' + f.server + '\t' + f.first_seen + '\n';
    }
    return text;
}

void add_summary(Run &run, const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        uint64_t a = 0, b = 0, c = 0, d = 0;
        int i = 0, name = 0, stop = 0, sig = 0, failed = 0;
        unsigned cport = 0, sport = 0;
        if (std::sscanf(line.c_str(), "e\t%" SCNu64 "\t%d\t%d\t%d", &a, &stop, &sig, &failed) == 4) {
            run.refused += a;
            if (stop > STOP_NONE && stop <= STOP_DURATION) run.stop = Stop(stop);
            run.stop_signal = sig;
            run.read_failed = failed != 0;
        } else if (std::sscanf(line.c_str(), "p\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64, &a, &b, &c) == 3) {
            run.packets_read += a;
            run.packets_in_flows += b;
            run.flows_done += c;
        } else if (std::sscanf(line.c_str(), "u\t%d\t%" SCNu64, &i, &a) == 2 && i >= 0 && i < UNMATCHED_COUNT) {
            run.unmatched[i] += a;
        } else if (std::sscanf(line.c_str(), "t\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%n", &a, &b, &c,
                               &d, &name) == 4 &&
                   name > 0) {
            ProtocolTotals &t = run.totals[line.substr(size_t(name))];
            t.flows += a;
            t.packets += b;
            t.bytes += c;
            t.also += d;
        } else if (std::sscanf(line.c_str(), "f\t%" SCNu64 "\t%" SCNu64 "\t%u\t%u\t%n", &a, &b, &cport, &sport, &name) ==
                       4 &&
                   name > 0) {
            std::vector<std::string> fields;
            size_t from = size_t(name);
            for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
                fields.push_back(line.substr(from, tab - from));
            fields.push_back(line.substr(from));
            if (fields.size() != 5) continue;
            TopFlow f;
            f.bytes = a;
            f.packets = b;
            f.client_port = uint16_t(cport);
            f.server_port = uint16_t(sport);
            f.protocol = fields[0];
            f.transport = fields[1];
            f.client = fields[2];
            f.server = fields[3];
            f.first_seen = fields[4];
            run.top.add(std::move(f));
        }
    }
}

// A worker: every packet it owns goes through the flow manager and into its
// flow's record; the others only move the trace's time on, so that its flows
// expire at the same packet as in one process.
[[noreturn]] void worker_main(Run &run, bastion::PacketFeed *feed, unsigned me, int fd) {
    bastion::LineWriter lines(fd);
    run.lines = &lines;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        _exit(1);
    }
    bastion::PacketFeed::Info info;
    int r;
    bool prompt = false;
    for (uint64_t index = 0; (r = feed->next(me, packet, &info)) > 0; index++) {
        run.tick = index;
        run.time_digits = info.digits;
        if (info.prompt && !prompt) {
            prompt = true;
            lines.prompt();
        }
        if (info.own)
            handle_packet(run, packet);
        else
            expire_flows(run, seconds_of(info.ts));
        // a live capture's lines go on when the worker has caught up
        if ((index & 4095) == 4095 || (info.prompt && feed->drained())) {
            lines.watermark(index);
            if (!lines.flush()) _exit(1);
            feed->set_flows(me, run.flows_done + tsl_active_flow_count());
        }
    }
    if (r < 0) _exit(1);   // the reader is gone
    run.time_digits = info.digits;
    if (me == 0) {
        // the reader's counts, once
        run.refused = info.end.refused;
        run.packets_read += info.end.refused;
        run.stop = Stop(info.end.stop);
        run.stop_signal = info.end.signal;
        run.read_failed = info.end.failed;
    }
    run.tick = bastion::kFinalTick;
    while (Flow *done = tsl_expire_next_flow(0, true)) finish_flow(run, done);
    lines.summary(summary_text(run));
    _exit(lines.flush() ? 0 : 1);
}

// The merging process: the workers' lines in order, then the summary.
[[noreturn]] void merger_main(Run &run, const std::vector<int> &fds) {
    std::vector<std::string> summaries;
    bool ok = bastion::merge_lines(fds, stdout, run.prompt, &summaries);
    bool whole = summaries.size() == fds.size();
    if (ok && whole) {
        for (const std::string &s : summaries) add_summary(run, s);
        if (!finish_summary(run)) whole = false;
    }
    if (!ok) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
        _exit(1);
    }
    // without every worker's counts there is no true summary; the reader
    // says what went wrong
    _exit(finish_stdout("bastion", whole ? 0 : 1));
}

struct Children {
    std::vector<pid_t> pids;
    std::vector<int> status;     // -1 while running
    std::vector<bool> stopped;   // sent SIGTERM by the reader itself
};

// Reaps the children that have ended; false once any has.
bool children_running(void *arg) {
    Children &c = *static_cast<Children *>(arg);
    bool all = true;
    for (size_t i = 0; i < c.pids.size(); i++) {
        if (c.status[i] < 0) {
            int st;
            if (waitpid(c.pids[i], &st, WNOHANG) == c.pids[i]) c.status[i] = st;
        }
        if (c.status[i] >= 0) all = false;
    }
    return all;
}

bool parent_running(void *arg) { return getppid() == *static_cast<pid_t *>(arg); }

// The reader of bastion -j N: it reads and decodes every packet and hands it
// to the worker that owns its flow; a merging process prints.
int run_workers(Run &run, char **uris, int count, Progress &progress) {
    const unsigned jobs = run.opt.jobs;
    bastion::PacketFeed *feed = bastion::PacketFeed::create(jobs);
    if (!feed) {
        std::fprintf(stderr, "bastion: out of memory for the worker processes\n");
        return 1;
    }
    // the header is written before the output is shared with the merger
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
        std::clearerr(stdout);   // said once
        feed->destroy();
        return 1;
    }
    const pid_t reader = getpid();
    std::vector<int> reads, writes;
    for (unsigned w = 0; w < jobs; w++) {
        int p[2];
        if (pipe(p) != 0) {
            std::perror("bastion: a pipe to a worker process");
            return 1;
        }
        reads.push_back(p[0]);
        writes.push_back(p[1]);
    }
    Children kids;
    auto start = [&](auto body) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != reader) _exit(1);
            // Ctrl-C reaches the whole process group: the reader stops the
            // reading and the feed ends as at the end of the traces. SIGTERM
            // from outside ends a child as it always did.
            signal(SIGINT, SIG_IGN);
            signal(SIGTERM, SIG_DFL);
            body();
        }
        if (pid > 0) {
            kids.pids.push_back(pid);
            kids.status.push_back(-1);
            kids.stopped.push_back(false);
        }
        return pid > 0;
    };
    bool started = true;
    for (unsigned w = 0; w < jobs && started; w++) {
        started = start([&] {
            for (int fd : reads) close(fd);
            for (unsigned k = 0; k < jobs; k++)
                if (k != w) close(writes[k]);
            feed->alive = parent_running;
            feed->alive_arg = const_cast<pid_t *>(&reader);
            worker_main(run, feed, w, writes[w]);
        });
    }
    if (started) {
        started = start([&] {
            for (int fd : writes) close(fd);
            merger_main(run, reads);
        });
    }
    for (int fd : reads) close(fd);
    for (int fd : writes) close(fd);
    feed->alive = children_running;
    feed->alive_arg = &kids;

    bool lost = !started;
    int status = 0;
    if (started) {
        int digits = run.time_digits;
        status = read_traces(
            run, uris, count, progress, &digits,
            [&](plover_packet_t *packet) {
                run.packets_read++;
                return feed->push(packet, digits, run.live_input || run.opt.line_buffered);
            },
            [&] { return feed->flows(); }, &lost);
        bastion::ReadEnd end;
        end.refused = run.refused;
        end.stop = int32_t(run.stop);
        end.signal = run.stop_signal;
        end.failed = run.read_failed;
        if (!lost && !feed->finish(digits, end)) lost = true;
    } else {
        std::perror("bastion: starting the worker processes");
    }
    if (lost) {
        // a worker or the merging process has gone: the others can not finish
        children_running(&kids);   // a child that ended on its own is told apart
        for (size_t i = 0; i < kids.pids.size(); i++)
            if (kids.status[i] < 0) {
                kill(kids.pids[i], SIGTERM);
                kids.stopped[i] = true;
            }
    }
    bool failed = lost;
    for (size_t i = 0; i < kids.pids.size(); i++) {
        int st = kids.status[i];
        if (st < 0 && waitpid(kids.pids[i], &st, 0) != kids.pids[i]) st = 0;
        bool killed_here = kids.stopped[i] && WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM;
        if (WIFSIGNALED(st) && !killed_here && WTERMSIG(st) != SIGPIPE)
            std::fprintf(stderr, "bastion: a %s process was killed by signal %d (%s)\n",
                         i < jobs ? "worker" : "merging", WTERMSIG(st), strsignal(WTERMSIG(st)));
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) failed = true;
    }
    feed->destroy();
    return failed ? 1 : status;
}

// ---- the stages of a cluster run ----

// The map of one trace: every packet the filter lets through goes to the
// partition that owns its flow, with its index; the clock file has every
// index at which the trace's clock moves forward. The summary is written
// last, also when the trace fails part-way (after saying so, as bastion
// always does): the reduces then use the packets up to the failure.
int run_map(Run &run, char *uri) {
    const std::string &folder = run.opt.map_to;
    const unsigned parts = run.opt.partitions;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "bastion: cannot make the map folder %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<bastion::FactWriter> facts(parts);
    bastion::ClockWriter clock;
    auto cannot_write = [&](const std::string &path) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    };
    for (unsigned k = 0; k < parts; k++)
        if (!facts[k].open(bastion::part_file(folder, k))) return cannot_write(bastion::part_file(folder, k));
    if (!clock.open(bastion::clock_file(folder))) return cannot_write(bastion::clock_file(folder));

    Progress quiet;
    uint64_t index = 0;
    double latest = 0;   // the flow manager's clock starts at 0 too
    int digits = 0;
    bool stopped;
    int status = read_traces(
        run, &uri, 1, quiet, &digits,
        [&](plover_packet_t *packet) {
            const bastion::PacketShare sh = bastion::share_packet(packet, parts);
            const struct timespec ts = trace_get_timespec(packet);
            facts[sh.owner].put(index, ts, uint32_t(trace_get_wire_length(packet)), int32_t(sh.linktype),
                                int8_t(trace_get_direction(packet)), sh.frame, sh.need);
            const double seconds = seconds_of(ts);
            if (seconds > latest) {
                latest = seconds;
                clock.put(index, ts);
            }
            index++;
            return true;
        },
        [] { return uint64_t(0); }, &stopped);
    for (unsigned k = 0; k < parts; k++)
        if (!facts[k].close()) return cannot_write(bastion::part_file(folder, k));
    if (!clock.close()) return cannot_write(bastion::clock_file(folder));
    // a map stopped by a signal is no map: it leaves no summary
    if (run.stop != STOP_NONE) return status ? status : 1;
    bastion::MapSummary summary;
    summary.packets = index;
    summary.refused = run.refused;
    summary.digits = digits;
    summary.failed = status != 0;
    if (!bastion::write_map_summary(folder, summary)) return cannot_write(bastion::map_summary_file(folder));
    return status;
}

// The reduce of one partition: its packets of every trace in order, through
// the flow manager and the identification library as in one process; at
// each index where the clock moves forward on a packet it does not hold, its
// flows expire as they would there. Every flow line goes out with its order
// key, as a worker of -j sends it; the counts follow.
int run_reduce(Run &run, char **folders, int count) {
    const unsigned me = unsigned(run.opt.partition);
    const std::string &out = run.opt.reduce_to;
    const std::string tmp = out + ".part";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return 1;
    }
    bastion::LineWriter lines(fd);
    run.lines = &lines;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        return 1;
    }
    auto damaged = [&](const std::string &path) {
        std::fprintf(stderr, "bastion: %s is not a whole map file\n", path.c_str());
        close(fd);
        unlink(tmp.c_str());
        trace_destroy_packet(packet);
        return 1;
    };
    uint64_t offset = 0;   // the index of the trace's first packet among all
    double latest = 0;     // the clock the traces before reached
    uint64_t refused = 0;
    bool failed = false;
    uint64_t marked = 0;
    for (int i = 0; i < count && !failed; i++) {
        const std::string folder = folders[i];
        bastion::MapSummary summary;
        if (!bastion::read_map_summary(folder, &summary)) return damaged(bastion::map_summary_file(folder));
        if (summary.digits > run.time_digits) run.time_digits = summary.digits;
        bastion::FactReader facts;
        bastion::ClockReader clock;
        const std::string part = bastion::part_file(folder, me);
        if (!facts.open(part)) return damaged(part);
        if (!clock.open(bastion::clock_file(folder))) return damaged(bastion::clock_file(folder));
        bastion::Fact fact;
        uint64_t tick_index = 0;
        struct timespec tick_ts {};
        int has_fact = facts.next(&fact);
        int has_tick = clock.next(&tick_index, &tick_ts);
        while (has_fact > 0 || has_tick > 0) {
            if (has_fact > 0 && (has_tick <= 0 || fact.index <= tick_index)) {
                run.tick = offset + fact.index;
                trace_construct_captured_packet(packet, plover_linktype_t(fact.linktype), fact.frame, fact.caplen,
                                                fact.wire, fact.ts, plover_direction_t(fact.direction));
                handle_packet(run, packet);
                const double seconds = seconds_of(fact.ts);
                if (seconds > latest) latest = seconds;
                // the clock moved on this very packet: already done
                if (has_tick > 0 && tick_index == fact.index) has_tick = clock.next(&tick_index, &tick_ts);
                has_fact = facts.next(&fact);
            } else {
                const double seconds = seconds_of(tick_ts);
                if (seconds > latest) {
                    latest = seconds;
                    run.tick = offset + tick_index;
                    expire_flows(run, seconds);
                }
                has_tick = clock.next(&tick_index, &tick_ts);
            }
            if (run.tick - marked >= 4096) {
                marked = run.tick;
                lines.watermark(run.tick);
                if (!lines.flush()) break;
            }
        }
        if (has_fact < 0) return damaged(part);
        if (has_tick < 0) return damaged(bastion::clock_file(folder));
        offset += summary.packets;
        refused += summary.refused;
        // the traces after one that failed are not read
        failed = summary.failed;
    }
    trace_destroy_packet(packet);
    if (me == 0) {
        // the reading's counts, once
        run.refused = refused;
        run.packets_read += refused;
        run.read_failed = failed;
    }
    run.tick = bastion::kFinalTick;
    while (Flow *done = tsl_expire_next_flow(0, true)) finish_flow(run, done);
    lines.summary(summary_text(run));
    if (!lines.flush() || close(fd) != 0 || rename(tmp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }
    return 0;
}

// The merge: the partitions' flow lines in the order of one process, then
// the summed summary. A trace that failed fails the run, as in one process
// (the map said why).
int run_merge(Run &run) {
    std::vector<int> fds;
    for (unsigned k = 0; k < run.opt.partitions; k++) {
        const std::string path = bastion::reduced_file(run.opt.merge, k);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "bastion: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            for (int f : fds) close(f);
            return 1;
        }
        fds.push_back(fd);
    }
    std::vector<std::string> summaries;
    bool ok = bastion::merge_lines(fds, stdout, run.prompt, &summaries);
    int err = errno;
    for (int f : fds) close(f);
    if (!ok) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(err));
        return 1;
    }
    if (summaries.size() != fds.size()) {
        std::fprintf(stderr, "bastion: the reduced files in %s are not whole\n", run.opt.merge.c_str());
        return 1;
    }
    for (const std::string &s : summaries) add_summary(run, s);
    if (!finish_summary(run)) return 1;
    return run.read_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    enum {
        OPT_LIST = 1000,
        OPT_PROGRESS,
        OPT_ANYSTART,
        OPT_TIMEWAIT,
        OPT_NO_TIMEWAIT,
        OPT_SHORT_UDP,
        OPT_VLAN,
        OPT_RFC1918,
        OPT_NO_IPV4,
        OPT_NO_IPV6,
        OPT_ICMP_ERRORS,
        OPT_VERSION,
        OPT_LINE_BUFFERED,
        OPT_DURATION,
        OPT_TIME,
        OPT_SUMMARY_FILE,
        OPT_REPORT,
        OPT_EXPLAIN,
        OPT_MAP_TO,
        OPT_REDUCE_TO,
        OPT_MERGE,
        OPT_PARTITIONS,
        OPT_PARTITION
    };
    static const struct option long_options[] = {
        {"local", required_argument, nullptr, 'l'},
        {"jobs", required_argument, nullptr, 'j'},
        {"output", required_argument, nullptr, 'o'},
        {"summary", no_argument, nullptr, 's'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"list-modules", no_argument, nullptr, OPT_LIST},
        {"progress", no_argument, nullptr, OPT_PROGRESS},
        {"anystart", no_argument, nullptr, OPT_ANYSTART},
        {"timewait", no_argument, nullptr, OPT_TIMEWAIT},
        {"no-timewait", no_argument, nullptr, OPT_NO_TIMEWAIT},
        {"short-udp", no_argument, nullptr, OPT_SHORT_UDP},
        {"vlan", no_argument, nullptr, OPT_VLAN},
        {"ignore-rfc1918", no_argument, nullptr, OPT_RFC1918},
        {"no-ipv4", no_argument, nullptr, OPT_NO_IPV4},
        {"no-ipv6", no_argument, nullptr, OPT_NO_IPV6},
        {"ignore-icmp-errors", no_argument, nullptr, OPT_ICMP_ERRORS},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"line-buffered", no_argument, nullptr, OPT_LINE_BUFFERED},
        {"count", required_argument, nullptr, 'c'},
        {"duration", required_argument, nullptr, OPT_DURATION},
        {"filter", required_argument, nullptr, 'f'},
        {"time", required_argument, nullptr, OPT_TIME},
        {"summary-file", required_argument, nullptr, OPT_SUMMARY_FILE},
        {"report", required_argument, nullptr, OPT_REPORT},
        {"explain", no_argument, nullptr, OPT_EXPLAIN},
        {"map-to", required_argument, nullptr, OPT_MAP_TO},
        {"reduce-to", required_argument, nullptr, OPT_REDUCE_TO},
        {"merge", required_argument, nullptr, OPT_MERGE},
        {"partitions", required_argument, nullptr, OPT_PARTITIONS},
        {"partition", required_argument, nullptr, OPT_PARTITION},
        {nullptr, 0, nullptr, 0},
    };

    Run run;
    Options &opt = run.opt;
    bool list = false;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":l:o:j:c:f:sqh", long_options, nullptr)) != -1) {
        switch (c) {
            case 'l': {
                Cidr cidr;
                if (!parse_cidr(optarg, &cidr)) usage_error("not an address or network: %s", optarg);
                opt.local.push_back(cidr);
                break;
            }
            case 'o':
                if (!std::strcmp(optarg, "text"))
                    opt.format = OUT_TEXT;
                else if (!std::strcmp(optarg, "csv"))
                    opt.format = OUT_CSV;
                else if (!std::strcmp(optarg, "json"))
                    opt.format = OUT_JSON;
                else
                    usage_error("unknown output format %s (text, csv or json)", optarg);
                break;
            case 'j': {
                char *end;
                errno = 0;
                unsigned long n = std::strtoul(optarg, &end, 10);
                if (*optarg < '0' || *optarg > '9' || *end || errno || n < 1 || n > 64)
                    usage_error("-j takes a number of processes from 1 to 64, not %s", optarg);
                opt.jobs = unsigned(n);
                break;
            }
            case 'c': {
                char *end;
                errno = 0;
                unsigned long long n = std::strtoull(optarg, &end, 10);
                if (*optarg < '0' || *optarg > '9' || *end || errno || n < 1)
                    usage_error("-c takes a number of packets from 1 on, not %s", optarg);
                opt.count = n;
                break;
            }
            case OPT_DURATION: {
                char *end;
                errno = 0;
                double secs = std::strtod(optarg, &end);
                if (end == optarg || *end || errno || !(secs > 0) || secs > 1e9)
                    usage_error("--duration takes seconds above 0 (at most 1e9), not %s", optarg);
                opt.duration = secs;
                break;
            }
            case 'f':
                opt.has_filter = true;
                opt.filter = optarg;
                break;
            case OPT_TIME:
                if (!std::strcmp(optarg, "epoch"))
                    opt.iso_time = false;
                else if (!std::strcmp(optarg, "iso"))
                    opt.iso_time = true;
                else
                    usage_error("unknown time form %s (epoch or iso)", optarg);
                break;
            case OPT_SUMMARY_FILE:
                if (!*optarg) usage_error("%s", "--summary-file needs a file name");
                opt.summary_file = optarg;
                break;
            case OPT_REPORT:
                if (!*optarg) usage_error("%s", "--report needs a file name");
                opt.report = optarg;
                break;
            case OPT_EXPLAIN: opt.explain = true; break;
            case OPT_MAP_TO:
            case OPT_REDUCE_TO:
            case OPT_MERGE:
                if (!*optarg) usage_error("%s", "a stage of a cluster run needs a file or folder name");
                (c == OPT_MAP_TO ? opt.map_to : c == OPT_REDUCE_TO ? opt.reduce_to : opt.merge) = optarg;
                break;
            case OPT_PARTITIONS:
            case OPT_PARTITION: {
                char *end;
                errno = 0;
                unsigned long n = std::strtoul(optarg, &end, 10);
                if (*optarg < '0' || *optarg > '9' || *end || errno || n > 4096 || (c == OPT_PARTITIONS && n < 1))
                    usage_error(c == OPT_PARTITIONS ? "--partitions takes a number from 1 to 4096, not %s"
                                                    : "--partition takes a partition's number, not %s",
                                optarg);
                if (c == OPT_PARTITIONS)
                    opt.partitions = unsigned(n);
                else
                    opt.partition = long(n);
                break;
            }
            case OPT_LINE_BUFFERED: opt.line_buffered = true; break;
            case 's': opt.summary = true; break;
            case 'q': opt.quiet = true; break;
            case 'h': {
                // the text is longer than a buffer: a write may fail on the way
                errno = 0;
                print_help();
                return finish_stdout("bastion", 0, std::ferror(stdout) ? errno : 0);
            }
            case OPT_LIST: list = true; break;
            case OPT_PROGRESS: opt.progress = true; break;
            case OPT_ANYSTART: opt.anystart = true; break;
            case OPT_TIMEWAIT: opt.timewait = true; break;
            case OPT_NO_TIMEWAIT: opt.no_timewait = true; break;
            case OPT_SHORT_UDP: opt.short_udp = true; break;
            case OPT_VLAN: opt.vlan = true; break;
            case OPT_RFC1918: opt.ignore_rfc1918 = true; break;
            case OPT_NO_IPV4: opt.no_ipv4 = true; break;
            case OPT_NO_IPV6: opt.no_ipv6 = true; break;
            case OPT_ICMP_ERRORS: opt.ignore_icmp_errors = true; break;
            case OPT_VERSION: std::printf("%s\n", kVersion); return finish_stdout("bastion", 0);
            case ':': usage_error("option %s needs an argument", argv[optind - 1]);
            default: {
                const char *bad = argv[optind - 1];
                char shortopt[3] = {'-', char(optopt), 0};
                usage_error("unknown option %s", optopt ? shortopt : bad);
            }
        }
    }
    if (list) return finish_stdout("bastion", list_modules());
    const int stages = !opt.map_to.empty() + !opt.reduce_to.empty() + !opt.merge.empty();
    if (stages > 1) usage_error("%s", "--map-to, --reduce-to and --merge are separate stages: one at a time");
    if (stages) {
        if (!opt.partitions) usage_error("%s", "a stage of a cluster run needs --partitions");
        if (opt.jobs > 1 || opt.count || opt.duration > 0)
            usage_error("%s", "a stage of a cluster run does not take -j, -c or --duration");
        if (!opt.map_to.empty() && argc - optind != 1) usage_error("%s", "--map-to reads exactly one trace");
        if (!opt.reduce_to.empty() && (opt.partition < 0 || opt.partition >= long(opt.partitions)))
            usage_error("%s", "--reduce-to needs --partition K with K below --partitions");
    } else if (opt.partitions || opt.partition >= 0) {
        usage_error("%s", "--partitions and --partition belong to --map-to, --reduce-to or --merge");
    }
    if (optind >= argc) usage_error("%s", opt.reduce_to.empty() ? "no trace given" : "no map folder given");
    for (int i = optind; i < argc; i++) run.uris.push_back(argv[i]);

    // compiled once here, so that a wrong expression is told before anything is read
    std::unique_ptr<Filter> filter;
    if (opt.has_filter) {
        filter = std::make_unique<Filter>(opt.filter);
        std::string why;
        if (!filter->check(&why)) {
            std::fprintf(stderr, "bastion: the filter \"%s\" does not compile: %s\n", opt.filter.c_str(), why.c_str());
            return 1;
        }
        run.filter = filter.get();
    }
    // the summary file and the report are written over by a rename: never
    // over a trace still to be read
    for (const auto &[path, what] : {std::pair<const std::string &, const char *>(opt.summary_file, "summary file"),
                                     std::pair<const std::string &, const char *>(opt.report, "report")}) {
        struct stat out;
        if (path.empty() || stat(path.c_str(), &out) != 0) continue;
        for (const std::string &uri : run.uris) {
            size_t colon = uri.find(':');
            for (const std::string &name : {uri, colon == std::string::npos ? uri : uri.substr(colon + 1)}) {
                struct stat in;
                if (stat(name.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
                    std::fprintf(stderr, "bastion: the %s %s is the input trace %s\n", what, path.c_str(),
                                 uri.c_str());
                    return 1;
                }
            }
        }
    }
    // a reduce or a merge ends on a signal as any program does; the others
    // stop the reading and finish
    if (opt.reduce_to.empty() && opt.merge.empty()) cli::catch_stop_signals(trace_interrupt);

    static char outbuf[1 << 20];
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    run.prompt = opt.line_buffered || isatty(STDOUT_FILENO);

    if (rvl_init_library() != 0) {
        std::fprintf(stderr, "bastion: the protocol modules could not be loaded\n");
        return 1;
    }
    configure_flow_manager(opt);

    Progress progress;
    progress.on = opt.progress || isatty(STDERR_FILENO);
    clock_gettime(CLOCK_MONOTONIC, &progress.start);
    progress.last = progress.start;

    int status;
    if (!opt.map_to.empty()) {
        status = run_map(run, argv[optind]);
    } else if (!opt.reduce_to.empty()) {
        status = run_reduce(run, argv + optind, argc - optind);
    } else if (!opt.merge.empty()) {
        print_header(run);
        status = run_merge(run);
    } else {
        print_header(run);
        if (run.prompt) std::fflush(stdout);
        status = opt.jobs > 1 ? run_workers(run, argv + optind, argc - optind, progress) : run_alone(run, argv + optind, argc - optind, progress);
    }
    rvl_free_library();
    // a stop by a signal that cut a file short fails as 128 + the signal; one
    // that ended a live capture, or that came after the reading, does not
    status = cli::stopped_status(status, run.stop != STOP_SIGNAL || run.stopped_live);
    return finish_stdout("bastion", status);
}

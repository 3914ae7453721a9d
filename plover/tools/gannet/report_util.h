// What the report modules share: the direction index, the three-direction
// table, report files that say when they could not be written, and the module
// table the driver chooses from. Internal to gannet.
#ifndef GANNET_REPORT_UTIL_H
#define GANNET_REPORT_UTIL_H

#include <algorithm>
#include <cstdio>
#include <string>

#include "gannet.h"

namespace gannet {

// What a module may ask of the capture layer about a packet, beyond its
// direction and lengths, which every packet has at hand.
enum : unsigned {
    NEED_IP = 1,          // the IPv4 header
    NEED_LAYER3 = 2,      // the network-layer header's EtherType
    NEED_TRANSPORT = 4,   // the transport protocol and its captured bytes
    NEED_TCP = 8,         // the TCP header
    NEED_PORTS = 16,      // the source and destination ports
};

// The options of a TCP header but no-operation, in the order they come.
struct tcp_option_kinds {
    bool area = false;    // an option area, even one of no-operations only
    uint8_t count = 0;
    uint8_t kinds[20];    // 40 bytes hold at most 20 options of 2 bytes or more
};

// One packet's decoded fields, each fetched from the capture layer once and
// only when some module needs it (the others keep their zero values). The
// driver fills one for all its modules; a module called on its own fills one
// for itself.
struct packet_facts {
    plover_packet_t *packet = nullptr;
    int direction = 0;          // the capture layer's direction, as it is
    int dir = 0;                // 0 outbound, 1 inbound, every other direction 2
    uint64_t wire = 0, captured = 0;
    plover_ip_t *ip = nullptr;
    bool layer3 = false;        // a network-layer header, of EtherType ethertype
    uint16_t ethertype = 0;
    bool transport = false;     // a transport header, of protocol proto
    uint8_t proto = 0;
    uint32_t transport_captured = 0;   // captured bytes from the transport header on
    plover_tcp_t *tcp = nullptr;
    uint16_t source_port = 0, destination_port = 0;

    packet_facts(plover_packet_t *p, unsigned needs) : packet(p) {
        direction = trace_get_direction(p);
        dir = direction == TRACE_DIR_OUTGOING ? 0 : direction == TRACE_DIR_INCOMING ? 1 : 2;
        wire = trace_get_wire_length(p);
        captured = trace_get_capture_length(p);
        if (needs & NEED_IP) ip = trace_get_ip(p);
        if (needs & NEED_LAYER3) layer3 = trace_get_layer3(p, &ethertype, nullptr) != nullptr;
        if (needs & NEED_TRANSPORT) transport = trace_get_transport(p, &proto, &transport_captured) != nullptr;
        if (needs & NEED_TCP) tcp = trace_get_tcp(p);
        if (needs & NEED_PORTS) {
            source_port = trace_get_source_port(p);
            destination_port = trace_get_destination_port(p);
        }
    }

    // The TCP header's options, walked with the capture layer's option
    // iterator on first use, so that modules reading them share one walk.
    // Needs NEED_TCP and NEED_TRANSPORT.
    const tcp_option_kinds &tcp_options() const {
        if (!options_walked_) walk_tcp_options();
        return options_;
    }

private:
    void walk_tcp_options() const {
        options_walked_ = true;
        if (!tcp) return;
        // the option area is bounded by what was captured: the smaller of
        // the data offset and the captured TCP bytes, less the fixed header
        int length = int(std::min<int64_t>(4 * tcp->doff, transport_captured)) - int(sizeof(plover_tcp_t));
        if (length <= 0) return;
        options_.area = true;
        unsigned char *at = reinterpret_cast<unsigned char *>(tcp) + sizeof(plover_tcp_t);
        unsigned char kind = 0, size = 0, *data = nullptr;
        // the walk ends at an end-of-list option and at one that is shorter
        // than 2 bytes or runs past the area
        while (trace_get_next_option(&at, &length, &kind, &size, &data))
            if (kind != 1 && options_.count < sizeof options_.kinds) options_.kinds[options_.count++] = kind;
    }

    mutable bool options_walked_ = false;
    mutable tcp_option_kinds options_;
};

inline void add(stat_t &s, uint64_t bytes) {
    s.count++;
    s.bytes += bytes;
}

// Counts added some packets late, for tables far larger than the caches: the
// counter is fetched from memory when its packet is counted and added to when
// it has arrived. A report applies the rest first.
class late_adds {
public:
    void add(stat_t *s, uint64_t bytes) {
        __builtin_prefetch(s, 1);
        pending &oldest = pending_[next_];
        if (oldest.stat) gannet::add(*oldest.stat, oldest.bytes);
        oldest = pending{s, bytes};
        next_ = (next_ + 1) % kLead;
    }
    void apply() {
        for (pending &p : pending_) {
            if (p.stat) gannet::add(*p.stat, p.bytes);
            p.stat = nullptr;
        }
    }

private:
    static constexpr size_t kLead = 4;
    struct pending {
        stat_t *stat;
        uint64_t bytes;
    } pending_[kLead] = {};
    size_t next_ = 0;
};

// Opens a report in the current directory; on failure says why, naming the
// report, and answers null. The report is written under a temporary name and
// takes its own name only once it is complete, so a link planted under that
// name is replaced, never written through, and a report cut short never
// passes for a whole one.
FILE *report_open(const char *name);
// Closes a report and gives it its name; a write that failed on the way is
// said on standard error and leaves no report.
void report_close(FILE *file, const char *name);
// True once a report could not be opened or written.
bool report_failed();

// The three-direction table: a header line, then per row three lines
// (Outbound, Inbound, Unknown) whatever their counts.
void table_header(FILE *file, const char *format, const char *title);
// text right-aligned in width columns, as "%<width>s" writes it
std::string padded(int width, const char *text);
void table_row(FILE *file, const char *label, const char *prefix, const stat_t &outbound,
               const stat_t &inbound, const stat_t &unknown);

// Rows of a [3][keys] table whose count is non-zero in some direction, in
// ascending key order; label(key, buffer, size) writes the row label.
template <size_t N, typename Label>
void table_rows(FILE *file, const stat_t (&stat)[3][N], const char *prefix, Label label) {
    char text[128];
    for (size_t key = 0; key < N; key++) {
        if (!stat[0][key].count && !stat[1][key].count && !stat[2][key].count) continue;
        label(int(key), text, sizeof text);
        table_row(file, text, prefix, stat[0][key], stat[1][key], stat[2][key]);
    }
}

struct module_t {
    const char *name;
    const char *file;                       // the report it writes
    void (*per_packet)(plover_packet_t *);  // null for a per-trace module
    void (*per_trace)(plover_t *);          // null for a per-packet module
    void (*report)(void);
    // what per_packet does, on facts already fetched: the driver fetches
    // them once for all its modules (nothing for a per-trace module)
    void (*count)(const packet_facts &);
    unsigned needs;                         // the NEED_ bits count reads
};

// Every module, in the order the driver calls them.
extern const module_t modules[];
extern const size_t module_count;

// The modules a driver runs: bit i stands for modules[i].
struct module_choice {
    unsigned chosen = 0;
    unsigned needs = 0;   // what the chosen modules read of a packet
    void add(size_t module) {
        chosen |= 1u << module;
        needs |= modules[module].needs;
    }
};

// Counts the packet for every chosen module, in the order of the table, as
// their per-packet functions would, fetching each field once.
void count_packet(plover_packet_t *packet, const module_choice &choice);
// Reads the trace to its end into the packet, counting every packet: what the
// last trace_read_packet answered (0 at the end, negative after an error).
// A stop signal (cli::stop_requested) ends the reading after the packet that
// was being counted; the answer is then that packet's positive length.
int count_trace(plover_t *trace, plover_packet_t *packet, const module_choice &choice);

}  // namespace gannet

#endif

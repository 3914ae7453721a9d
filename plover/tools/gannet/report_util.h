// What the report modules share: the direction index, the three-direction
// table, report files that say when they could not be written, and the module
// table the driver chooses from. Internal to gannet.
#ifndef GANNET_REPORT_UTIL_H
#define GANNET_REPORT_UTIL_H

#include <cstdio>
#include <string>

#include "gannet.h"

namespace gannet {

// The packet's decoded fields as the modules ask for them, each fetched from
// the capture layer once. The driver shares one view among all modules of a
// packet (begin_packet); without it every view_of starts afresh, so modules
// called by any other driver see the same values.
class packet_view {
public:
    void reset(plover_packet_t *packet) {
        packet_ = packet;
        have_ = 0;
    }
    plover_packet_t *packet() const { return packet_; }

    // the capture layer's direction, as it is
    int direction() {
        if (!(have_ & DIRECTION)) {
            direction_ = trace_get_direction(packet_);
            have_ |= DIRECTION;
        }
        return direction_;
    }
    // 0 outbound, 1 inbound; every other direction, unknown included, is 2
    int dir() {
        int d = direction();
        return d == TRACE_DIR_OUTGOING ? 0 : d == TRACE_DIR_INCOMING ? 1 : 2;
    }
    uint64_t wire() {
        if (!(have_ & WIRE)) {
            wire_ = trace_get_wire_length(packet_);
            have_ |= WIRE;
        }
        return wire_;
    }
    uint64_t captured() {
        if (!(have_ & CAPTURED)) {
            captured_ = trace_get_capture_length(packet_);
            have_ |= CAPTURED;
        }
        return captured_;
    }
    plover_ip_t *ip() {
        if (!(have_ & IP)) {
            ip_ = trace_get_ip(packet_);
            have_ |= IP;
        }
        return ip_;
    }
    // false without a transport header
    bool transport(uint8_t *proto) {
        fetch_transport();
        *proto = proto_;
        return transport_ != nullptr;
    }
    // captured bytes from the transport header on
    uint32_t transport_captured() {
        fetch_transport();
        return transport_remaining_;
    }
    bool layer3(uint16_t *ethertype) {
        if (!(have_ & LAYER3)) {
            layer3_ = trace_get_layer3(packet_, &ethertype_, nullptr) != nullptr;
            have_ |= LAYER3;
        }
        *ethertype = ethertype_;
        return layer3_;
    }
    plover_tcp_t *tcp() {
        if (!(have_ & TCP)) {
            tcp_ = trace_get_tcp(packet_);
            have_ |= TCP;
        }
        return tcp_;
    }
    uint16_t source_port() {
        fetch_ports();
        return source_port_;
    }
    uint16_t destination_port() {
        fetch_ports();
        return destination_port_;
    }

private:
    enum : unsigned { DIRECTION = 1, WIRE = 2, CAPTURED = 4, IP = 8, TRANSPORT = 16, LAYER3 = 32, TCP = 64, PORTS = 128 };
    void fetch_transport() {
        if (!(have_ & TRANSPORT)) {
            transport_ = trace_get_transport(packet_, &proto_, &transport_remaining_);
            have_ |= TRANSPORT;
        }
    }
    void fetch_ports() {
        if (!(have_ & PORTS)) {
            source_port_ = trace_get_source_port(packet_);
            destination_port_ = trace_get_destination_port(packet_);
            have_ |= PORTS;
        }
    }

    plover_packet_t *packet_ = nullptr;
    unsigned have_ = 0;
    int direction_ = 0;
    uint64_t wire_ = 0, captured_ = 0;
    plover_ip_t *ip_ = nullptr;
    void *transport_ = nullptr;
    uint8_t proto_ = 0;
    uint32_t transport_remaining_ = 0;
    bool layer3_ = false;
    uint16_t ethertype_ = 0;
    plover_tcp_t *tcp_ = nullptr;
    uint16_t source_port_ = 0, destination_port_ = 0;
};

extern packet_view shared_view;
extern bool view_shared;

inline packet_view &view_of(plover_packet_t *packet) {
    if (!view_shared || shared_view.packet() != packet) shared_view.reset(packet);
    return shared_view;
}
// The driver: the modules called from here until the next begin_packet (or
// end_packets) see this packet, just read.
inline void begin_packet(plover_packet_t *packet) {
    view_shared = true;
    shared_view.reset(packet);
}
inline void end_packets() {
    view_shared = false;
    shared_view.reset(nullptr);
}

inline void add(stat_t &s, uint64_t bytes) {
    s.count++;
    s.bytes += bytes;
}

// Opens a report in the current directory; on failure says "fopen: reason"
// and answers null.
FILE *report_open(const char *name);
// Closes a report; a write that failed on the way is said on standard error.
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
};

// Every module, in the order the driver calls them.
extern const module_t modules[];
extern const size_t module_count;

}  // namespace gannet

#endif

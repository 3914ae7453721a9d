// What the report modules share: the direction index, the three-direction
// table, report files that say when they could not be written, and the module
// table the driver chooses from. Internal to gannet.
#ifndef GANNET_REPORT_UTIL_H
#define GANNET_REPORT_UTIL_H

#include <cstdio>
#include <string>

#include "gannet.h"

namespace gannet {

// 0 outbound, 1 inbound; every other direction, unknown included, is 2.
inline int direction_index(const plover_packet_t *packet) {
    plover_direction_t d = trace_get_direction(packet);
    return d == TRACE_DIR_OUTGOING ? 0 : d == TRACE_DIR_INCOMING ? 1 : 2;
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

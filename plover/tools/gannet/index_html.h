// gannet --html: index.html beside the text reports, with a bar chart of each
// distribution the chosen reports hold (TOS, ECN, TTL, TCP segment sizes,
// the busiest server ports) and a link to every report. One file, inline SVG:
// no script, nothing fetched. Written like the reports, under a temporary
// name that takes its own once the page is whole.
#ifndef GANNET_INDEX_HTML_H
#define GANNET_INDEX_HTML_H

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "report_util.h"

namespace gannet {

struct bar {
    std::string label;
    uint64_t packets = 0, bytes = 0;
};

// A bar chart of packets per bar, as an SVG element (labels escaped).
std::string bar_chart_svg(const std::string &id, const std::string &caption, const std::vector<bar> &bars);

// What the page says beyond the reports: each trace's packets, bytes and
// time span, and the IPv6 hop limits and traffic classes that the reports
// (IPv4 only) leave out.
struct trace_totals {
    std::string uri;
    uint64_t packets = 0, bytes = 0;
    struct timespec first = {0, 0}, last = {0, 0};
};
struct index_counts {
    std::vector<trace_totals> traces;
    stat_t hop_limit[256] = {}, traffic_class[256] = {};
    uint64_t ipv6 = 0;
    void begin_trace(const char *uri) { traces.push_back({uri, 0, 0, {0, 0}, {0, 0}}); }
    void count(plover_packet_t *packet);
};

struct index_chart {
    std::string id, caption, file;
    std::vector<bar> bars;
};
struct index_page {
    std::vector<const module_t *> ran;
    std::vector<index_chart> charts;
    const index_counts *counts = nullptr;
};

// The charts of the modules that ran, taken from their counters before the
// reports are written (the port report frees its tables).
index_page gather_index(const std::vector<const module_t *> &ran, const index_counts &counts);
// Writes index.html into the current directory, after the reports: the
// charts, and a link to each module's report.
void write_index(const index_page &page);

}  // namespace gannet

#endif

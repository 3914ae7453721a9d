// gannet --html: index.html beside the text reports, with a bar chart of each
// distribution the chosen reports hold (TOS, ECN, TTL, TCP segment sizes,
// the busiest server ports) and a link to every report. One file, inline SVG:
// no script, nothing fetched. Written like the reports, under a temporary
// name that takes its own once the page is whole.
#ifndef GANNET_INDEX_HTML_H
#define GANNET_INDEX_HTML_H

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

struct index_chart {
    std::string id, caption, file;
    std::vector<bar> bars;
};
struct index_page {
    std::vector<const module_t *> ran;
    std::vector<index_chart> charts;
};

// The charts of the modules that ran, taken from their counters before the
// reports are written (the port report frees its tables).
index_page gather_index(const std::vector<const module_t *> &ran);
// Writes index.html into the current directory, after the reports: the
// charts, and a link to each module's report.
void write_index(const index_page &page);

}  // namespace gannet

#endif

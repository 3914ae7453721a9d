/*
 * Builds the index.html page in two steps around the writing of the text reports. While traces are
 * read, index_counts gathers totals per trace and the IPv6 values; gather_index then turns these
 * and the modules' global counters into labelled bars, and write_index later lays out the trace
 * table, the report links and one inline SVG per chart. The first step must precede the reports
 * and the second follow them. The page borrows the counts by pointer, so they must outlive it.
 */
#include "index_html.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "html_bars.h"
#include "report_fields.h"
#include "report_ports.h"
#include "report_summary.h"

namespace gannet {

namespace {

using suite_html::escaped;
using suite_html::grouped;

constexpr int kLeft = 80, kPlotWidth = 800, kRight = 20, kPlotHeight = 200;
// Also the limit up to which segment sizes are drawn one bar each instead of in ranges.
constexpr size_t kMaxLabels = 32;   // more bars than that: every n-th is labelled
constexpr size_t kTopPorts = 10;
constexpr size_t kSegmentBars = 40;

// SVG coordinates with one decimal, which is fine enough for pixels and keeps the page small.
std::string number(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Rounds up to 1, 2 or 5 times a power of ten, for axis steps and range widths that read well. For
// 37, p grows to 10, 10 and 20 are too small, and 50 is returned; 0 gives 1.
uint64_t nice_step(uint64_t at_least) {
    uint64_t p = 1;
    while (p <= at_least / 10) p *= 10;
    for (uint64_t m : {1, 2, 5, 10})
        if (m * p >= at_least) return m * p;
    return 10 * p;
}

// One bar per value of a [3][N] table with packets in some direction.
template <size_t N>
std::vector<bar> value_bars(const stat_t (&stat)[3][N], const char *const *names = nullptr) {
    // The three directions are summed into one bar. Without names, values that had no packets are
    // left out and the label is the value in decimal, which segment_bars parses back; with names,
    // which must have N entries, empty bars stay so that the full set shows.
    std::vector<bar> bars;
    for (size_t key = 0; key < N; key++) {
        bar b;
        for (int d = 0; d < 3; d++) {
            b.packets += stat[d][key].count;
            b.bytes += stat[d][key].bytes;
        }
        if (!b.packets && !names) continue;
        b.label = names ? names[key] : std::to_string(key);
        bars.push_back(b);
    }
    return bars;
}

// The segment sizes: one bar per size seen while they are few, else a
// histogram of ranges of equal width from 0 to the largest.
std::vector<bar> segment_bars() {
    std::vector<bar> sizes = value_bars(tcpseg_stat);
    if (sizes.size() <= kMaxLabels) return sizes;
    // Bars come in rising order of value, so the last label is the largest size. There are more
    // than kMaxLabels bars at this point, so back() is valid.
    int largest = std::stoi(sizes.back().label);
    // Divides the sizes 0 to largest into about kSegmentBars ranges, then rounds the width up.
    // With 1460 as the largest, 1500 / 40 is 37, the width becomes 50, and 1460 / 50 + 1 gives 30
    // bins, from "0-49" to "1450-1499".
    uint64_t width = nice_step(uint64_t(largest + 1 + kSegmentBars - 1) / kSegmentBars);
    std::vector<bar> bins(size_t(uint64_t(largest) / width + 1));
    for (size_t i = 0; i < bins.size(); i++)
        bins[i].label = std::to_string(i * width) + "-" + std::to_string((i + 1) * width - 1);
    for (const bar &b : sizes) {
        bar &bin = bins[size_t(uint64_t(std::stoi(b.label)) / width)];
        bin.packets += b.packets;
        bin.bytes += b.bytes;
    }
    return bins;
}

// The busiest server ports of every protocol, by packets.
std::vector<bar> port_bars() {
    port_adds.apply();
    struct entry {
        int proto, port;
        uint64_t packets, bytes;
    };
    std::vector<entry> all;
    for (int proto = 0; proto < 256; proto++) {
        // Protocols without counts are skipped here, which spares a walk over 65536 ports for each
        // of them.
        if (!protn[proto]) continue;
        for (int port = 0; port < 65536; port++) {
            entry e{proto, port, 0, 0};
            for (int d = 0; d < 3; d++) {
                // A protocol may have a table in one direction and none in another.
                if (!ports[d][proto]) continue;
                e.packets += ports[d][proto][port].count;
                e.bytes += ports[d][proto][port].bytes;
            }
            if (e.packets) all.push_back(e);
        }
    }
    // Stable, so ports with equal packets keep the order of the scan, by protocol and then port,
    // and the same input gives the same page.
    std::stable_sort(all.begin(), all.end(), [](const entry &a, const entry &b) { return a.packets > b.packets; });
    if (all.size() > kTopPorts) all.resize(kTopPorts);
    std::vector<bar> bars;
    for (const entry &e : all) {
        // The names come from the system's databases, so labels can differ between hosts. A
        // protocol without a name is shown by its number, and a port without a service name by the
        // port alone. The protocol name is copied before the service lookup, which needs it, and
        // the port goes in network byte order.
        struct protoent *pe = getprotobynumber(e.proto);
        std::string proto = pe ? pe->p_name : std::to_string(e.proto);
        struct servent *se = getservbyport(htons(uint16_t(e.port)), proto.c_str());
        std::string label = proto + "/" + std::to_string(e.port);
        if (se) label += " " + std::string(se->s_name);
        bars.push_back({label, e.packets, e.bytes});
    }
    return bars;
}

// One bar per value seen of a 256-entry table.
std::vector<bar> byte_value_bars(const stat_t (&stat)[256]) {
    std::vector<bar> bars;
    for (size_t v = 0; v < 256; v++)
        if (stat[v].count) bars.push_back({std::to_string(v), stat[v].count, stat[v].bytes});
    return bars;
}

// Strictly earlier: equal times give false, and nanoseconds decide only within the same second.
bool earlier(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// A trace time as ISO 8601 UTC, to the microsecond.
std::string iso_time(const struct timespec &t) {
    time_t sec = t.tv_sec;
    struct tm tm;
    // gmtime_r fails when the year does not fit its field; the bare seconds are shown then.
    if (!gmtime_r(&sec, &tm)) return std::to_string((long long)t.tv_sec);
    char buf[80];
    // Nanoseconds are cut, not rounded, to microseconds: 1234567 ns prints as .001234.
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, long(t.tv_nsec / 1000));
    return buf;
}

}  // namespace

// Adds to the trace begun last, so begin_trace must have been called before the first packet.
void index_counts::count(plover_packet_t *packet) {
    trace_totals &t = traces.back();
    const uint64_t wire = trace_get_wire_length(packet);
    const struct timespec when = trace_get_timespec(packet);
    // Keeps the smallest and largest time instead of the first and last read, since packets may be
    // out of time order. The first packet sets both, because the zero start values are not real
    // times.
    if (!t.packets || earlier(when, t.first)) t.first = when;
    if (!t.packets || earlier(t.last, when)) t.last = when;
    t.packets++;
    t.bytes += wire;
    if (const plover_ip6_t *ip6 = trace_get_ip6(packet)) {
        ipv6++;
        // The first IPv6 word holds 4 bits of version, 8 of traffic class and 20 of flow label. In
        // host order 0x6b800000 shifted by 20 is 0x6b8, and the mask leaves 0xb8, or 184.
        const unsigned tclass = (ntohl(ip6->flow) >> 20) & 0xff;
        add(traffic_class[tclass], wire);
        add(hop_limit[ip6->hlim], wire);
    }
}

// Works in two passes: the sizes of the texts fix the margins and so the height, then frame, grid
// and bars are drawn from those numbers. The width is fixed, and more bars only get narrower.
std::string bar_chart_svg(const std::string &id, const std::string &caption, const std::vector<bar> &bars) {
    size_t n = bars.size();
    // labels run down under their bars when they are long or many
    size_t longest = 0;
    for (const bar &b : bars) longest = std::max(longest, b.label.size());
    bool slanted = n > 8 && longest > 3;
    // About 6 pixels per character, capped at 24 characters so that one long label cannot stretch
    // the chart; a longest label of 10 gives 14 + 60 = 74.
    int label_room = slanted ? 14 + int(std::min<size_t>(longest, 24)) * 6 : 20;
    // each bar's count over it, read upwards when the bars are narrow; room
    // above the plot for the tallest bar's
    const double bar_slot = n ? std::min(80.0, double(kPlotWidth) / double(n)) : 80.0;
    const bool upright = bar_slot < 36;
    // Upright digits must fit the width of a slot, so the font shrinks with it: 100 bars have
    // slots of 8 pixels and get size 7. It stays within 6 and 11.
    const int value_font = int(std::max(6.0, std::min(11.0, bar_slot - 1)));
    size_t widest = 1;
    for (const bar &b : bars) widest = std::max(widest, grouped(b.packets).size());
    // Upright text needs height for its length, at about 0.62 of the font size per character: 9
    // characters at size 11 take 61 pixels, plus 6 of margin.
    const int value_room = upright ? 6 + int(double(widest * size_t(value_font)) * 0.62) : 16;
    int plot_top = 10 + value_room, plot_bottom = plot_top + kPlotHeight, height = plot_bottom + label_room + 10;
    int width = kLeft + kPlotWidth + kRight;
    std::string o;
    o += "<svg class=\"bars\" data-chart=\"" + escaped(id) + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    o += " <title>" + escaped(caption) + "</title>\n";
    o += " <rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(plot_top) + "\" width=\"" +
         std::to_string(kPlotWidth) + "\" height=\"" + std::to_string(kPlotHeight) +
         "\" fill=\"#ffffff\" stroke=\"#888888\"/>\n";
    // An empty chart keeps its frame and says so. Returning here also keeps the divisions by n
    // below away from zero.
    if (n == 0) {
        o += " <text x=\"" + std::to_string(kLeft + 10) + "\" y=\"" + std::to_string(plot_top + 24) +
             "\">No packets counted.</text>\n</svg>\n";
        return o;
    }
    // Starts at 1 so that the scale cannot be zero when all bars are empty, as named bars may be.
    uint64_t highest = 1;
    for (const bar &b : bars) highest = std::max(highest, b.packets);
    // Aims at about four grid steps and raises the top to a whole step: a highest count of 37
    // gives a step of 10 and a ceiling of 40, so its bar is 185 of the 200 pixels high.
    uint64_t step = nice_step((highest + 3) / 4);
    uint64_t ceiling = (highest + step - 1) / step * step;
    auto y_of = [&](uint64_t v) { return plot_bottom - double(v) / double(ceiling) * kPlotHeight; };
    for (uint64_t v = 0; v <= ceiling; v += step) {
        std::string y = number(y_of(v));
        o += " <line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + y + "\" x2=\"" + std::to_string(kLeft + kPlotWidth) +
             "\" y2=\"" + y + "\" stroke=\"#dddddd\"/><text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" +
             number(y_of(v) + 4) + "\" text-anchor=\"end\">" + grouped(v) + "</text>\n";
        // Leaves before v would pass the ceiling, so the addition cannot wrap round for counts
        // near the 64-bit limit.
        if (ceiling - v < step) break;
    }
    // bars at most 80 pixels apart, so that one bar is not a wall
    double slot = std::min(80.0, double(kPlotWidth) / double(n)), gap = slot > 6 ? slot * 0.2 : 0;
    // Rounds up, so at most kMaxLabels labels appear: 32 bars are all labelled, 33 every second,
    // 256 every eighth. Counts and tooltips are still written for each bar.
    size_t every = (n + kMaxLabels - 1) / kMaxLabels;
    for (size_t i = 0; i < n; i++) {
        const bar &b = bars[i];
        double x = kLeft + slot * double(i) + gap / 2, y = y_of(b.packets);
        o += " <rect class=\"bar\" x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
             number(std::max(1.0, slot - gap)) + "\" height=\"" + number(plot_bottom - y) +
             "\" fill=\"#1f77b4\"><title>" + escaped(b.label) + ": " + grouped(b.packets) + (b.packets == 1 ? " packet, " : " packets, ") +
             grouped(b.bytes) + (b.bytes == 1 ? " byte" : " bytes") + "</title></rect>\n";
        // The middle of the drawn bar, which is also the middle of its slot, as half the gap lies
        // on either side.
        double centre = x + (slot - gap) / 2;
        const std::string count = grouped(b.packets);
        if (upright)
            o += " <text class=\"bar-value\" x=\"" + number(centre + value_font * 0.35) + "\" y=\"" + number(y - 3) +
                 "\" font-size=\"" + std::to_string(value_font) + "\" transform=\"rotate(-90 " +
                 number(centre + value_font * 0.35) + " " + number(y - 3) + ")\">" + count + "</text>\n";
        else
            o += " <text class=\"bar-value\" x=\"" + number(centre) + "\" y=\"" + number(y - 4) +
                 "\" font-size=\"11\" text-anchor=\"middle\">" + count + "</text>\n";
        if (i % every != 0) continue;
        if (slanted)
            o += " <text class=\"bar-label\" x=\"" + number(centre) + "\" y=\"" + std::to_string(plot_bottom + 12) +
                 "\" text-anchor=\"end\" transform=\"rotate(-45 " + number(centre) + " " +
                 std::to_string(plot_bottom + 12) + ")\">" + escaped(b.label) + "</text>\n";
        else
            o += " <text class=\"bar-label\" x=\"" + number(centre) + "\" y=\"" + std::to_string(plot_bottom + 15) +
                 "\" text-anchor=\"middle\">" + escaped(b.label) + "</text>\n";
    }
    o += "</svg>\n";
    return o;
}

// Picks charts by module name, in the order the modules ran; a module with no branch here gets
// only its link on the page.
index_page gather_index(const std::vector<const module_t *> &ran, const index_counts &counts) {
    // Indexed by the two ECN bits of the header, where 1 is ECT(1) and 2 is ECT(0), so the order
    // is not a slip.
    static const char *const ecn_names[4] = {"Not-ECT", "ECT(1)", "ECT(0)", "CE"};
    index_page page;
    page.ran = ran;
    page.counts = &counts;
    for (const module_t *m : ran) {
        std::string name = m->name;
        if (name == "tos")
        {
            page.charts.push_back({"tos", "Packets per IPv4 TOS byte", m->file, value_bars(tos_stat)});
            // The empty file name marks a chart that no report backs; write_index then words its
            // note without a link.
            page.charts.push_back({"tclass6", "Packets per IPv6 traffic class", "", byte_value_bars(counts.traffic_class)});
        }
        else if (name == "ecn")
            page.charts.push_back({"ecn", "Packets per ECN codepoint (IPv4)", m->file, value_bars(ecn_stat, ecn_names)});
        else if (name == "ttl")
        {
            page.charts.push_back({"ttl", "Packets per IPv4 TTL", m->file, value_bars(ttl_stat)});
            page.charts.push_back({"hlim6", "Packets per IPv6 hop limit", "", byte_value_bars(counts.hop_limit)});
        }
        else if (name == "tcpseg")
            page.charts.push_back({"tcpseg", "Packets per TCP segment size (bytes of TCP header and data)", m->file,
                                   segment_bars()});
        else if (name == "port")
            page.charts.push_back({"port", "The " + std::to_string(kTopPorts) + " busiest server ports, by packets",
                                   m->file, port_bars()});
    }
    return page;
}

// Builds the whole page in memory before opening the file. It expects the reports to be in the
// current directory already, since links and presence tests use their bare names.
void write_index(const index_page &page) {
    std::string o;
    o += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>gannet reports</title>\n</head>\n";
    o += "<body style=\"font-family: sans-serif\">\n<h1>gannet reports</h1>\n";
    // the traces read: packets, bytes on the wire, first and last packet
    if (page.counts && !page.counts->traces.empty()) {
        o += "<table class=\"traces\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n"
             "<tr><th>trace</th><th>packets</th><th>bytes</th><th>first packet</th><th>last packet</th>"
             "<th>span (s)</th></tr>\n";
        for (const trace_totals &t : page.counts->traces) {
            // A trace that gave no packets keeps the dashes, as its zero times would otherwise
            // print as 1970.
            std::string first = "-", last = "-", span = "-";
            if (t.packets) {
                first = iso_time(t.first);
                last = iso_time(t.last);
                char buf[64];
                // Whole seconds are subtracted before the conversion to double, which keeps the
                // fraction exact enough for large times. The nanosecond part may be negative: from
                // 1.9 to 3.1 is 2 - 0.8 = 1.2.
                const double seconds = double(t.last.tv_sec - t.first.tv_sec) + double(t.last.tv_nsec - t.first.tv_nsec) / 1e9;
                snprintf(buf, sizeof buf, "%.6f", seconds);
                span = buf;
            }
            o += "<tr class=\"trace\"><td>" + escaped(t.uri) + "</td><td align=\"right\">" + grouped(t.packets) +
                 "</td><td align=\"right\">" + grouped(t.bytes) + "</td><td>" + first + "</td><td>" + last +
                 "</td><td align=\"right\">" + span + "</td></tr>\n";
        }
        o += "</table>\n";
    }
    o += "<ul class=\"reports\">\n";
    for (const module_t *m : page.ran) {
        // Tests the file on disk, so a report that is absent or unreadable is still listed, but
        // marked.
        bool there = access(m->file, R_OK) == 0;
        o += " <li><a href=\"" + escaped(m->file) + "\">" + escaped(m->file) + "</a> (" + escaped(m->name) +
             (there ? "" : ", not written") + ")</li>\n";
    }
    o += "</ul>\n";
    for (const index_chart &c : page.charts) {
        o += "<h2 id=\"" + escaped(c.id) + "\">" + escaped(c.caption) + "</h2>\n";
        if (c.file.empty())
            o += "<p>Counted for this page (the reports count IPv4 only); each bar's count is over it, its "
                 "tooltip tells its packets and bytes.</p>\n";
        else
            o += "<p>From <a href=\"" + escaped(c.file) + "\">" + escaped(c.file) +
                 "</a>, all directions together; each bar's count is over it, its tooltip tells its packets and "
                 "bytes.</p>\n";
        o += bar_chart_svg(c.id, c.caption, c.bars);
    }
    o += "</body>\n</html>\n";
    FILE *f = report_open("index.html");
    // With no file to write to, the page is dropped and the text reports stay as they are.
    if (!f) return;
    fputs(o.c_str(), f);
    report_close(f, "index.html");
}

}  // namespace gannet

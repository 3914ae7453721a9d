// What bastion writes beside its output: the summary as one JSON document
// (--summary-file) and the report page (--report), each written whole under
// a temporary name and renamed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "html_bars.h"
#include "output.h"
#include "run.h"
#include "summary.h"
#include "whole_file.h"

namespace bastion {

namespace {

// Parts of a microsecond are dropped: 1 s and 1,999 ns give 1000001. Times that differ by less
// than that may become equal, which add handles as a flow of no duration.
int64_t micros(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000; }

// Strictly before: equal times give false, so the callers below keep the time they hold when
// another ties with it. Nanoseconds are compared only when the seconds are equal.
bool earlier(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

// Doubles the width of the bins by adding them up in pairs. Pairs are formed by absolute bin
// number, not by place in the vector, so that two TimeBins coarsened apart still have the same bin
// edges. Bins 5 to 8 become 2 to 4: 5 goes alone into 2, 6 and 7 into 3, 8 into 4. Needs count_ of
// at least 1 and vectors of count_ entries each.
void TimeBins::coarsen() {
    const int64_t lo = lo_ >> 1, hi = (lo_ + count_ - 1) >> 1;
    for (auto &kv : bytes_) {
        std::vector<uint64_t> wider(size_t(hi - lo + 1), 0);
        // lo_ + k is the bin's absolute number; halving it gives the wider bin's number, and less
        // lo its place in the new vector.
        for (int64_t k = 0; k < count_; k++) wider[size_t(((lo_ + k) >> 1) - lo)] += kv.second[size_t(k)];
        kv.second = std::move(wider);
    }
    // The three change together, after every vector has been rebuilt: lo_ and count_ are counted
    // in bins of the width shift_ gives.
    shift_++;
    lo_ = lo;
    count_ = hi - lo + 1;
}

// from and to are microseconds of the trace's clock.
void TimeBins::cover(int64_t from, int64_t to) {
    // Makes the bins reach over from and to, with no more than kTimeBins of them, widening them
    // when they would be too many. Bins already there keep their bytes and new ones start at zero.
    // The first call picks the narrowest width, from shift_ up, at which the span fits; there are
    // no vectors to change yet.
    if (count_ == 0) {
        while ((to >> shift_) - (from >> shift_) >= kTimeBins) shift_++;
        lo_ = from >> shift_;
        count_ = (to >> shift_) - lo_ + 1;
        return;
    }
    int64_t lo, hi;
    for (;;) {
        // Worked out anew on each turn, since coarsen changes shift_, lo_ and count_. Every turn
        // about halves the number of bins needed, so the loop comes to an end.
        lo = std::min(lo_, from >> shift_);
        hi = std::max(lo_ + count_ - 1, to >> shift_);
        if (hi - lo < kTimeBins) break;
        coarsen();
    }
    // Each vector grows by zeros at the front for the earlier bins, then at the back to the full
    // length. The front must use the old lo_, which is why the fields are set only afterwards.
    for (auto &kv : bytes_) {
        kv.second.insert(kv.second.begin(), size_t(lo_ - lo), 0);
        kv.second.resize(size_t(hi - lo + 1), 0);
    }
    lo_ = lo;
    count_ = hi - lo + 1;
}

// Spreads a flow's bytes evenly over the bins between its first and last time. The sum over the
// bins is exactly bytes, whatever the rounding in each.
void TimeBins::add(const std::string &protocol, const struct timespec &first, const struct timespec &last,
                   uint64_t bytes) {
    // A flow whose last time lies before its first is taken as ending where it began, so that l -
    // f below is never negative.
    const struct timespec end = earlier(last, first) ? first : last;
    // first_ and last_ are set before cover is called: a count_ of 0 tells that they hold no time
    // yet, and cover makes it at least 1.
    if (count_ == 0 || earlier(first, first_)) first_ = first;
    if (count_ == 0 || earlier(last_, end)) last_ = end;
    const int64_t f = micros(first), l = micros(end);
    cover(f, l);
    // cover has resized only the vectors already in the map; a protocol seen for the first time
    // gets its zeros from the resize that follows.
    std::vector<uint64_t> &v = bytes_[protocol];
    v.resize(size_t(count_), 0);
    // With no duration there is no rate, and by would divide by zero: all the bytes go into the
    // one bin.
    if (l == f) {
        v[size_t((f >> shift_) - lo_)] += bytes;
        return;
    }
    // the bytes sent by time t at a steady rate, so that the parts of a
    // wider bin add up to what that bin would have had directly
    auto by = [&](int64_t t) { return uint64_t((unsigned __int128)bytes * uint64_t(t - f) / uint64_t(l - f)); };
    for (int64_t i = f >> shift_; i <= (l >> shift_); i++) {
        // The bin's edges, cut to the flow's own span. When l falls exactly on a bin's start, that
        // last bin has a equal to b and adds nothing.
        const int64_t a = std::max(f, int64_t(uint64_t(i) << shift_));
        const int64_t b = std::min(l, int64_t(uint64_t(i + 1) << shift_));
        v[size_t(i - lo_)] += by(b) - by(a);
    }
}

// Adds another's bins to these, as for a run shared among processes. Both are brought to one width
// first, the wider of the two, since wide bins cannot be split again. other stays as it is: a copy
// is coarsened.
void TimeBins::merge(const TimeBins &other) {
    if (other.empty()) return;
    if (empty()) {
        *this = other;
        return;
    }
    TimeBins o = other;
    while (shift_ < o.shift_) coarsen();
    while (o.shift_ < shift_) o.coarsen();
    // The last microsecond of o's last bin, not the start of the bin after it, which would ask for
    // one bin too many. With shift 4, low bin 3 and 2 bins, the span is 48 to 79, which is bins 3
    // and 4 again.
    cover(int64_t(uint64_t(o.lo_) << o.shift_), int64_t(uint64_t(o.lo_ + o.count_) << o.shift_) - 1);
    while (o.shift_ < shift_) o.coarsen();
    // The widths are equal here, the second loop having followed whatever widening cover did, and
    // o's bins lie within these, so o.lo_ - lo_ is not negative. A protocol new to this side
    // starts from zeros.
    for (const auto &kv : o.bytes_) {
        std::vector<uint64_t> &v = bytes_[kv.first];
        v.resize(size_t(count_), 0);
        for (int64_t k = 0; k < o.count_; k++) v[size_t(o.lo_ - lo_ + k)] += kv.second[size_t(k)];
    }
    if (earlier(o.first_, first_)) first_ = o.first_;
    if (earlier(last_, o.last_)) last_ = o.last_;
}

// The form take_line reads back: a "w" line with the width, the low bin, the number of bins and
// the first and last times, then a "b" line for each protocol with its bytes per bin and its name.
// With no bins there are no lines at all.
std::string TimeBins::text() const {
    if (empty()) return "";
    // Room enough: seven numbers of at most 20 characters each, with their tabs, stay below 150.
    char line[200];
    std::snprintf(line, sizeof line, "w\t%d\t%" PRId64 "\t%" PRId64 "\t%lld\t%ld\t%lld\t%ld\n", shift_, lo_, count_,
                  (long long)first_.tv_sec, long(first_.tv_nsec), (long long)last_.tv_sec, long(last_.tv_nsec));
    std::string t = line;
    for (const auto &kv : bytes_) {
        t += "b\t";
        for (size_t k = 0; k < kv.second.size(); k++) {
            if (k) t += ' ';
            t += std::to_string(kv.second[k]);
        }
        // The name comes last, after the tab that ends the numbers, so take_line can take the rest
        // of the line as it stands, spaces included.
        t += '\t' + kv.first + '\n';
    }
    return t;
}

// Takes one line of text(), without its newline, and returns false for a line that does not fit.
// The "w" line has to come before the "b" lines: it drops whatever was held and sets the number of
// bins each "b" line must match.
bool TimeBins::take_line(const std::string &line) {
    if (line.compare(0, 2, "w\t") == 0) {
        int shift = 0;
        int64_t lo = 0, count = 0;
        long long fs = 0, ls = 0;
        long fn = 0, ln = 0;
        if (std::sscanf(line.c_str(), "w\t%d\t%" SCNd64 "\t%" SCNd64 "\t%lld\t%ld\t%lld\t%ld", &shift, &lo, &count,
                        &fs, &fn, &ls, &ln) != 7 ||
            shift < 0 || shift > 62 || count < 1 || count > kTimeBins || fn < 0 || fn >= 1000000000 || ln < 0 ||
            ln >= 1000000000)
            return false;
        *this = TimeBins();
        shift_ = shift;
        lo_ = lo;
        count_ = count;
        first_ = {time_t(fs), fn};
        last_ = {time_t(ls), ln};
        return true;
    }
    // A "b" line before any "w" line is refused, as there is no count to check it against.
    if (line.compare(0, 2, "b\t") != 0 || empty()) return false;
    const size_t tab = line.find('\t', 2);
    if (tab == std::string::npos || tab + 1 >= line.size()) return false;
    std::vector<uint64_t> v;
    const char *p = line.c_str() + 2, *end = line.c_str() + tab;
    while (p < end) {
        char *after = nullptr;
        // Cleared first because strtoull reports a number too large for its type only through
        // errno, and leaves errno alone on success.
        errno = 0;
        const unsigned long long n = std::strtoull(p, &after, 10);
        if (after == p || errno) return false;
        v.push_back(n);
        p = after;
        if (p < end && *p == ' ') p++;
    }
    // Every vector must be count_ long: coarsen and merge index up to count_ without looking at
    // the size.
    if (int64_t(v.size()) != count_) return false;
    bytes_[line.substr(tab + 1)] = std::move(v);
    return true;
}

// The summary as one JSON document: what was read with which options, the
// table, and where every packet went.
std::string summary_json(const Run &run) {
    const Options &o = run.opt;
    const SummaryTable table = summary_table(run);
    std::string j = "{\n  \"inputs\": [";
    for (size_t i = 0; i < o.uris.size(); i++) {
        if (i) j += ", ";
        put_json_string(j, o.uris[i]);
    }
    char num[64];
    auto u64 = [&](uint64_t v) { return std::to_string(v); };
    auto flag = [](bool v) { return v ? "true" : "false"; };
    const char *formats[] = {"text", "csv", "json"};
    j += "],\n  \"options\": {\"output\": \"";
    // Indexed by the value of the format option, so the names must stay in the order of its enum;
    // option_list has the same list.
    j += formats[o.format];
    j += "\", \"time\": \"";
    // The nanosecond form wins when both flags are set, and option_list chooses in the same order.
    j += o.ns_time ? "ns" : o.iso_time ? "iso" : "epoch";
    j += "\", \"local\": [";
    for (size_t i = 0; i < o.local.size(); i++) {
        if (i) j += ", ";
        put_json_string(j, o.local[i]);
    }
    j += "]";
    // the flow manager's flags, their names with _ for -
    for (const OptionSpec &f : kOptionTable) {
        // Only options tied to a member of the flow manager's settings have this pointer to
        // member; the others are written by hand around this loop.
        if (!f.flows) continue;
        std::string key = f.name;
        for (char &ch : key)
            if (ch == '-') ch = '_';
        j += ", \"" + key + "\": ";
        j += flag(o.flows.*(f.flows));
    }
    j += ", \"count\": ";
    // A count of 0 means no limit was set, and is written as null rather than 0. The duration
    // below is treated likewise.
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
    // Both conditions count: a read failure leaves stop at STOP_NONE unless something else also
    // stopped the run, so stopped_by alone does not tell whether the input was read to its end.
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
        // num holds the share just formatted and is copied into j here, before the next row writes
        // over it.
        j += ", \"flows\": " + u64(r.second.flows) + ", \"packets\": " + u64(r.second.packets) +
             ", \"bytes\": " + u64(r.second.bytes) + ", \"share\": " + num;
        if (o.explain) j += ", \"also_matched\": " + u64(r.second.also);
        j += "}";
    }
    // Without rows the array closes on its own line as [], with rows on a line of its own after
    // the last one.
    j += table.rows.empty() ? "],\n" : "\n  ],\n";
    j += "  \"total\": {\"flows\": " + u64(table.all.flows) + ", \"packets\": " + u64(table.all.packets) +
         ", \"bytes\": " + u64(table.all.bytes);
    if (o.explain) j += ", \"also_matched\": " + u64(table.all.also);
    j += "},\n";
    j += "  \"packets\": {\"read\": " + u64(run.packets_read) + ", \"in_flows\": " + u64(run.packets_in_flows) +
         ", \"refused_by_filter\": " + u64(run.refused) + ", \"in_no_flow\": {";
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) {
        if (i) j += ", ";
        j += "\"";
        j += rvl_flows_unmatched_key(rvl_flows_unmatched_t(i));
        j += "\": " + u64(run.unmatched[i]);
    }
    j += "}}";
    // The object is there only when records were asked for, so a reader can tell an export that
    // sent nothing from no export.
    if (!o.ipfix.empty() || !o.ipfix_file.empty())
        j += ",\n  \"ipfix\": {\"records_sent\": " + u64(run.ipfix_counts.records) + ", \"messages_sent\": " +
             u64(run.ipfix_counts.messages) + ", \"send_errors\": " + u64(run.ipfix_counts.errors) + "}";
    j += "\n}\n";
    return j;
}

// Written whole (a file that is there is complete). False after saying why
// (what: "the summary file").
bool write_whole_file(const std::string &path, const std::string &text, const char *what) {
    if (cli::write_whole_file(path, text)) return true;
    // The reason comes from errno as the call above left it, so nothing that may change errno
    // belongs between the two.
    std::fprintf(stderr, "bastion: writing %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return false;
}

// The run's options as the report lists them: name and value.
static std::vector<std::pair<std::string, std::string>> option_list(const Options &o) {
    std::vector<std::pair<std::string, std::string>> list;
    const char *formats[] = {"text", "csv", "json"};
    list.push_back({"output", formats[o.format]});
    list.push_back({"time", o.ns_time ? "ns" : o.iso_time ? "iso" : "epoch"});
    std::string local;
    for (const std::string &c : o.local) local += (local.empty() ? "" : " ") + c;
    list.push_back({"local", local.empty() ? "none" : local});
    // the flow manager's flags, then --explain
    for (const OptionSpec &f : kOptionTable)
        if (f.flows) list.push_back({f.name, o.flows.*(f.flows) ? "yes" : "no"});
    list.push_back({"explain", o.explain ? "yes" : "no"});
    list.push_back({"count", o.count ? std::to_string(o.count) : "every packet"});
    char num[64];
    std::snprintf(num, sizeof num, "%.15g s", o.duration);
    list.push_back({"duration", o.duration > 0 ? num : "no limit"});
    list.push_back({"filter", o.has_filter ? o.filter : "none"});
    return list;
}

// A time of the trace's clock as the run prints times (--time), to the
// microsecond.
static std::string time_text(const Run &run, struct timespec t) {
    char buf[64];
    (run.opt.iso_time ? rvl_flows_format_time_iso : rvl_flows_format_time)(buf, sizeof buf, t, 6);
    return buf;
}

// The protocols with the most bytes, each its own colour, and the rest as one.
constexpr size_t kTimeProtocols = 6;

// The bytes of the largest protocols and of the rest over time, as columns
// of stacked bars, one per bin, with the legend under them.
static std::string time_chart_svg(const Run &run, const SummaryTable &table) {
    using suite_html::escaped;
    using suite_html::grouped;
    const TimeBins &bins = run.bins;
    // One colour for each of the kTimeProtocols series. The index below is the number of series so
    // far, so raising that constant needs more colours here.
    static const char *const colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b"};
    const char *rest_colour = "#bbbbbb";
    // bytes holds one value per bin and draws the columns; total comes from the summary table and
    // is what the legend shows.
    struct Series {
        std::string name;
        std::vector<uint64_t> bytes;
        uint64_t total = 0;
        const char *colour;
    };
    std::vector<Series> series;
    Series rest{"other protocols", std::vector<uint64_t>(size_t(bins.count()), 0), 0, rest_colour};
    for (size_t i = 0; i < table.rows.size(); i++) {
        auto it = bins.bytes().find(table.rows[i].first);
        // A protocol of the table without bins takes up neither a place nor a colour.
        if (it == bins.bytes().end()) continue;
        if (series.size() < kTimeProtocols) {
            series.push_back({table.rows[i].first, it->second, table.rows[i].second.bytes, colours[series.size()]});
        } else {
            for (size_t k = 0; k < it->second.size(); k++) rest.bytes[k] += it->second[k];
            rest.total += table.rows[i].second.bytes;
        }
    }
    // Pushed last, so it is stacked on top of the named protocols and ends the legend; it is left
    // out when it has no bytes.
    if (rest.total) series.push_back(rest);

    constexpr int kLeft = 90, kTop = 10, kPlotW = 840, kPlotH = 220, kAxis = 40, kLegendRow = 18;
    // Three entries to a row, rounded up: 7 series take 3 rows.
    const int legend_rows = int(series.size() + 2) / 3;
    const int width = kLeft + kPlotW + 30, height = kTop + kPlotH + kAxis + legend_rows * kLegendRow + 10;
    auto num = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return std::string(buf);
    };
    std::string o = "<svg class=\"columns\" data-chart=\"time\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" font-family=\"sans-serif\" font-size=\"11\">\n <title>Bytes per protocol over time</title>\n";
    // Ends here before n is used: with no bins, the width of a column would divide by zero and
    // max_element would have no element to point at.
    if (bins.empty()) {
        o += " <text x=\"10\" y=\"20\">None.</text>\n</svg>\n";
        return o;
    }
    const int64_t n = bins.count();
    std::vector<uint64_t> sums(size_t(n), 0);
    for (const Series &s : series)
        for (int64_t k = 0; k < n; k++) sums[size_t(k)] += s.bytes[size_t(k)];
    // At least 1, so that the heights can be divided by it when no flow had any bytes.
    const uint64_t highest = std::max<uint64_t>(1, *std::max_element(sums.begin(), sums.end()));
    const double bw = double(kPlotW) / double(n);
    const int base = kTop + kPlotH;
    // the value axis: zero, half and the highest bin
    for (int q = 0; q <= 2; q++) {
        const double y = base - kPlotH * q / 2.0;
        o += " <line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + std::to_string(kLeft + kPlotW) +
             "\" y2=\"" + num(y) + "\" stroke=\"#dddddd\"/><text class=\"axis-value\" x=\"" + std::to_string(kLeft - 4) +
             "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" + grouped(highest * uint64_t(q) / 2) + "</text>\n";
    }
    // The time at which bin k starts; k may be n, which gives the end of the last bin. Division
    // rounds toward zero, so a time before 1970 needs the correction: -1 microsecond gives 0 s and
    // -1, turned into -1 s and 999999.
    auto bin_start = [&](int64_t k) {
        const int64_t us = int64_t(uint64_t(bins.low() + k) << bins.shift());
        int64_t sec = us / 1000000, rem = us % 1000000;
        if (rem < 0) {
            rem += 1000000;
            sec--;
        }
        return timespec{time_t(sec), long(rem * 1000)};
    };
    for (int64_t k = 0; k < n; k++) {
        // SVG's y grows downward: each column starts at the base line, and every series moves y up
        // by its height before its rectangle is drawn from there.
        double y = base;
        const std::string when = time_text(run, bin_start(k));
        for (const Series &s : series) {
            const uint64_t v = s.bytes[size_t(k)];
            if (!v) continue;
            const double h = double(v) / double(highest) * kPlotH;
            y -= h;
            o += " <rect class=\"column\" x=\"" + num(kLeft + bw * double(k)) + "\" y=\"" + num(y) + "\" width=\"" +
                 num(std::max(bw - 1, 0.5)) + "\" height=\"" + num(h) + "\" fill=\"" + s.colour + "\"><title>" +
                 escaped(s.name) + " from " + escaped(when) + ": " + grouped(v) + (v == 1 ? " byte" : " bytes") +
                 "</title></rect>\n";
        }
    }
    o += " <line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(base) + "\" x2=\"" +
         std::to_string(kLeft + kPlotW) + "\" y2=\"" + std::to_string(base) + "\" stroke=\"black\"/>\n";
    // the time axis: the start of the first bin, three between, the end of the last
    for (int q = 0; q <= 4; q++) {
        // Marks stand on bin edges, so they are not always evenly spaced: with 10 bins they are at
        // 0, 2, 5, 7 and 10.
        const int64_t k = n * q / 4;
        const double x = kLeft + bw * double(k);
        // The outer labels are anchored inward so that they do not run past the ends of the plot.
        const char *anchor = q == 0 ? "start" : q == 4 ? "end" : "middle";
        o += " <line x1=\"" + num(x) + "\" y1=\"" + std::to_string(base) + "\" x2=\"" + num(x) + "\" y2=\"" +
             std::to_string(base + 5) + "\" stroke=\"black\"/><text class=\"axis-time\" x=\"" + num(x) + "\" y=\"" +
             std::to_string(base + 17) + "\" text-anchor=\"" + anchor + "\">" + escaped(time_text(run, bin_start(k))) +
             "</text>\n";
    }
    char each[64];
    // The width of a bin in seconds: a shift of 20 is 1,048,576 microseconds, printed as 1.04858.
    std::snprintf(each, sizeof each, "%.6g", double(uint64_t(1) << bins.shift()) / 1e6);
    o += " <text x=\"" + std::to_string(kLeft + kPlotW / 2) + "\" y=\"" + std::to_string(base + 33) +
         "\" text-anchor=\"middle\">bytes per " + each + " s, a flow's bytes spread over its duration</text>\n";
    for (size_t i = 0; i < series.size(); i++) {
        // Filled row by row in three columns of 280: entry 4 is the second of the second row, at x
        // 370 and y 288.
        const int x = kLeft + int(i % 3) * (kPlotW / 3), y = base + kAxis + int(i / 3) * kLegendRow;
        o += " <rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"12\" height=\"12\" fill=\"" +
             series[i].colour + "\"/><text class=\"legend\" x=\"" + std::to_string(x + 18) + "\" y=\"" +
             std::to_string(y + 12) + "\">" + escaped(series[i].name) + ": " + grouped(series[i].total) + " bytes</text>\n";
    }
    o += "</svg>\n";
    return o;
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
        // A whole of 0 gives 0.00% instead of a division by zero, as in a run without flows.
        std::snprintf(pct, sizeof pct, "%.2f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
        return std::string(pct);
    };
    auto plural = [](uint64_t n, const char *one, const char *many) { return grouped(n) + " " + (n == 1 ? one : many); };

    // the title: the traces and the time from the first packet of a flow to the last
    std::string title = "bastion report: ";
    for (size_t i = 0; i < run.opt.uris.size(); i++) title += (i ? ", " : "") + run.opt.uris[i];
    if (!run.bins.empty()) title += ", " + time_text(run, run.bins.first()) + " to " + time_text(run, run.bins.last());
    std::string o = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escaped(title) +
                    "</title>\n</head>\n<body style=\"font-family: sans-serif; margin: 1em 2em\">\n<h1>" +
                    escaped(title) + "</h1>\n";
    o += "<p class=\"totals\">" + plural(table.all.flows, "flow", "flows") + ", " +
         plural(table.all.packets, "packet", "packets") + " and " + plural(table.all.bytes, "byte", "bytes") +
         " in flows, of " + plural(run.packets_read, "packet", "packets") + " read";
    if (run.stop != STOP_NONE || run.read_failed) o += "; the reading did not reach the end of the traces";
    o += ".</p>\n";

    o += "<h2 id=\"over-time\">Bytes per protocol over time</h2>\n";
    o += time_chart_svg(run, table);

    std::vector<suite_html::HBar> by_bytes, by_flows;
    for (const auto &r : table.rows)
        by_bytes.push_back({r.first, double(r.second.bytes),
                            plural(r.second.bytes, "byte", "bytes") + " (" + percent(r.second.bytes, table.all.bytes) + ")"});
    // the flows chart by flows (of equal counts, by bytes as the table)
    std::vector<std::pair<std::string, ProtocolTotals>> flow_rows = table.rows;
    std::stable_sort(flow_rows.begin(), flow_rows.end(),
                     [](const auto &a, const auto &b) { return a.second.flows > b.second.flows; });
    for (const auto &r : flow_rows)
        by_flows.push_back({r.first, double(r.second.flows),
                            plural(r.second.flows, "flow", "flows") + " (" + percent(r.second.flows, table.all.flows) + ")"});
    o += "<h2 id=\"by-bytes\">Protocols by bytes</h2>\n";
    o += suite_html::horizontal_bars_svg("bytes", "Protocols by bytes", by_bytes, "#1f77b4");
    o += "<h2 id=\"by-flows\">Protocols by flows</h2>\n";
    o += suite_html::horizontal_bars_svg("flows", "Protocols by flows", by_flows, "#ff7f0e");

    o += "<table class=\"protocols\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n"
         "<tr><th>protocol</th><th>flows</th><th>packets</th><th>bytes</th><th>share of bytes</th>";
    if (explain) o += "<th>flows another module also matched</th>";
    o += "</tr>\n";
    // Used for the protocols and the total alike, so the columns cannot differ between them. The
    // cell added with explain goes with the extra heading above; the two must change together.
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
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) {
        // The sum runs over every reason, while only those with packets get a bar. Packets the
        // filter refused are not in it and are told apart in the sentence below.
        left_out += run.unmatched[i];
        if (run.unmatched[i])
            unmatched.push_back({rvl_flows_unmatched_text(rvl_flows_unmatched_t(i)), double(run.unmatched[i]), plural(run.unmatched[i], "packet", "packets")});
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
             "<th>packets</th><th>first seen</th><th>duration (s)</th><th>Community ID</th></tr>\n";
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
                 "</td><td align=\"right\">" + escaped(f.duration) + "</td><td class=\"community-id\">" +
                 escaped(f.community_id) + "</td></tr>\n";
        }
        o += "</table>\n";
    }

    o += "<h2 id=\"run\">Inputs and options</h2>\n<ol class=\"inputs\">\n";
    for (const std::string &uri : run.opt.uris) o += " <li>" + escaped(uri) + "</li>\n";
    o += "</ol>\n<table class=\"options\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n";
    for (const auto &kv : option_list(run.opt))
        o += "<tr><th align=\"left\">" + escaped(kv.first) + "</th><td>" + escaped(kv.second) + "</td></tr>\n";
    o += "</table>\n</body>\n</html>\n";
    return o;
}

}  // namespace bastion

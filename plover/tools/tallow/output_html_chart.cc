/*
 * Turns the rows of a traffic table into an SVG chart with a legend of totals and up to two plots,
 * packets above bytes. The constructor picks the columns to chart from their labels, add_row
 * stores what a row says about time and those columns, and html draws the result, so it has to
 * come after the last row. Stored rows lie in parallel arrays: a start and a skipped count per
 * row, and in values_ a flat block of one value per series. html derives the interval's length
 * from the starts and hands it to plot, which places the rows in time, chooses the scales and
 * layers bands, grids and lines. All text that comes from labels or the title passes through
 * html_escaped.
 */
#include "output_html_chart.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "html_bars.h"

namespace {

// The time labels are centred on their ticks, so one at the right edge of the plot reaches into
// kRight.
constexpr int kLeft = 80, kRight = 70;                 // room for the value and time labels
constexpr int kWidth = kLeft + TrafficChart::kPlotWidth + kRight;
// A block of 250 holds 24 above the frame for the title, the plot's 180, and the axis caption's
// baseline 36 below it, at 240. Moving any of these offsets in plot or grids means checking this
// sum.
constexpr int kPlotHeight = 180, kBlockHeight = 250;   // a plot, and it with its title and time labels
constexpr int kLegendLine = 18;
// Indexed by legend entry modulo 8, so a ninth entry has the first one's colour. A change in the
// number of colours must reach both places that take the modulus.
const char *const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};

// Only the text is lowercased, so the tail has to be given in lower case. On a match, head
// receives what precedes the tail without its trailing spaces: "tcp Packets" with "packets" gives
// "tcp". Without a match head is left as it was.
bool ends_with(const std::string &text, const std::string &tail, std::string *head) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); i++)
        if (tolower((unsigned char)text[text.size() - tail.size() + i]) != tail[i]) return false;
    *head = text.substr(0, text.size() - tail.size());
    while (!head->empty() && head->back() == ' ') head->pop_back();
    return true;
}

std::string number(double v, int decimals = 1) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string with_digit_groups(uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // before the 2 and one before the 5. Testing i keeps 123456 from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// An ISO 8601 UTC text of the time, with that many decimals of a second.
std::string iso_time(double t, int decimals) {
    // Rounding down, not towards zero, keeps the fraction positive before the epoch too: -0.25 is
    // second -1 plus 0.75.
    double whole = std::floor(t);
    double scale = std::pow(10.0, decimals);
    long long frac = std::llround((t - whole) * scale);
    // Rounding can fill up the second: 1.9996 with three decimals gives 1000 thousandths, which
    // must carry to second 2 and not print as ".1000". With no decimals the scale is 1, and this
    // carry is what rounds to the nearest second.
    if (frac >= (long long)scale) {
        whole += 1;
        frac = 0;
    }
    time_t seconds = time_t(whole);
    struct tm tm;
    // A time whose year does not fit struct tm is shown as plain seconds instead.
    if (!gmtime_r(&seconds, &tm)) return number(t, decimals);
    char buf[80];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string text(buf, n);
    if (decimals > 0) {
        std::string digits = std::to_string(frac);
        // Leading zeros are restored here: a fraction of 5 with three decimals is ".005".
        text += "." + std::string(size_t(decimals) > digits.size() ? size_t(decimals) - digits.size() : 0, '0') + digits;
    }
    return text + "Z";
}

// A step of 1, 2 or 5 times a power of ten, at least the value.
double nice_step(double at_least) {
    // The value must be above zero for the logarithm. For 30 the power is 10, and of 10, 20 and 50
    // the last is the first to reach it. The small tolerance below keeps a value that rounding
    // left a hair above a step from jumping to the next one.
    double p = std::pow(10.0, std::floor(std::log10(at_least)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= at_least * (1 - 1e-9)) return m * p;
    return 10 * p;
}

struct Tick {
    double t;
    std::string label;
};

// At most about five ticks over [from, to]: whole seconds, minutes, hours
// and days, or calendar months and years, or decimal fractions of a second.
std::vector<Tick> time_ticks(double from, double to) {
    // The range is divided by this to get the smallest step allowed. One hour wants 720 s and
    // takes 900, the next fixed step, which puts ticks on the quarter hours.
    const int kMaxTicks = 5;
    double range = to - from, want = range / kMaxTicks;
    std::vector<Tick> ticks;
    static const double fixed[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600,
                                   43200, 86400, 2 * 86400, 7 * 86400, 14 * 86400};
    double step = 0;
    int decimals = 0;
    if (want < 1) {
        step = nice_step(std::max(want, 1e-9));
        // As many decimals as the step needs to tell its ticks apart: 0.05 gives 2 and 0.1 gives
        // 1. The 1e-9 stops a logarithm that comes out just above a whole number from adding a
        // decimal.
        decimals = std::max(0, int(std::ceil(-std::log10(step) - 1e-9)));
    } else {
        for (double s : fixed)
            if (s >= want) {
                step = s;
                break;
            }
    }
    // The step stays 0 when the range asks for more than 14 days between ticks, that is for ranges
    // over 70 days, and the calendar steps below take over.
    if (step > 0) {
        // Ticks are whole multiples of the step counted from the epoch, not from the start of the
        // range, so they fall on round times. Multiplying k anew avoids the drift of repeated
        // addition, and the size limit bounds the loop.
        for (double k = std::ceil(from / step); k * step <= to && ticks.size() < 2 * kMaxTicks; k++)
            ticks.push_back({k * step, iso_time(k * step, decimals)});
        return ticks;
    }
    // calendar steps: months, then years
    int months = 0;
    // Taking 30.4 days as a month is enough to choose a step: a range of 365 days wants 73, which
    // two months (60.8) miss and three (91.2) meet.
    for (int m : {1, 2, 3, 6, 12, 24, 60, 120, 240, 600, 1200, 2400, 6000, 12000})
        if (m * 30.4 * 86400 >= want) {
            months = m;
            break;
        }
    if (!months) months = 12000;
    time_t start = time_t(std::floor(from));
    struct tm tm;
    if (!gmtime_r(&start, &tm)) return ticks;
    long long index = (tm.tm_year + 1900LL) * 12 + tm.tm_mon;   // months since year 0
    // Rounds up to a multiple of the step, so quarters begin in January, April and so on. November
    // 2023 is index 24286, and with a step of 3 it becomes 24288, January 2024.
    index = (index + months - 1) / months * months;
    for (; ticks.size() < 2 * kMaxTicks; index += months) {
        struct tm at {};
        at.tm_year = int(index / 12 - 1900);
        at.tm_mon = int(index % 12);
        at.tm_mday = 1;
        double t = double(timegm(&at));
        // The first index can be the month that the range starts in, whose first day lies before
        // the range.
        if (t < from) continue;
        if (t > to) break;
        ticks.push_back({t, iso_time(t, 0)});
    }
    return ticks;
}

}  // namespace

std::string html_escaped(const std::string &text) { return suite_html::escaped(text); }

TrafficChart::TrafficChart(int columns, const char *const *labels, const output_chart_options_t *options)
    : columns_(columns) {
    if (options) options_ = *options;
    // Column 0 is left out because add_row reads the row's time from it. Of the others, those
    // whose label ends in neither "packets" nor "bytes" are not charted.
    for (int i = 1; i < columns; i++) {
        std::string label = labels[i] ? labels[i] : "", name;
        bool bytes = false;
        if (ends_with(label, "bytes", &name))
            bytes = true;
        else if (!ends_with(label, "packets", &name))
            continue;
        if (name.empty()) name = "total";
        // the bytes column right after the packets of the same name is the
        // same line's; a filter given twice is two lines
        bool pair = bytes && !series_.empty() && series_.back().column == i - 1 && !series_.back().bytes &&
                    series_.back().name == name;
        // A pair shares the newest legend entry, so the last index is right in both cases. The
        // labels "packets", "bytes", "tcp packets", "tcp bytes" after the time column make four
        // series with the entries 0, 0, 1, 1, named "total" and "tcp".
        if (!pair) entries_.push_back(name);
        series_.push_back({i, bytes, name, entries_.size() - 1});
    }
}

// Only reads the cells and frees nothing, so it has to run while their text is still there;
// output_html_flush calls it before freeing them. A row is either stored in all three arrays or in
// none, which keeps their indices in step.
void TrafficChart::add_row(const data_t *cells) {
    if (series_.empty() || columns_ < 1) return;
    const data_t &first = cells[0];
    double start = NAN;
    uint64_t skipped = 0;
    if (first.type == TYPE_time) {
        start = first.d.d_time;
    } else if (first.type == TYPE_str && first.d.d_str) {
        const char *text = first.d.d_str;
        char *end;
        double t = strtod(text, &end);
        unsigned long long n;
        int year, month, day, hour, minute, second, used = 0;
        // The whole text must be a number. For an ISO time strtod stops at the first hyphen, so
        // the text goes on to the next test.
        if (end != text && *end == 0) {
            start = t;
        } else if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) == 6) {
            // --time iso: 2023-11-14T22:13:20.250Z
            struct tm at {};
            at.tm_year = year - 1900;
            at.tm_mon = month - 1;
            at.tm_mday = day;
            at.tm_hour = hour;
            at.tm_min = minute;
            at.tm_sec = second;
            start = double(timegm(&at));
            // The sscanf left used just after the seconds. From there strtod reads ".250" and
            // stops at the Z, adding 0.25.
            if (text[used] == '.') start += strtod(text + used, nullptr);
        } else if (sscanf(text, "skipped %llu empty interval", &n) == 1 && n > 0) {
            // The test for n above zero matters later: place_rows subtracts one from this unsigned
            // count.
            skipped = n;
        } else {
            return;   // not an interval: not charted
        }
    } else {
        return;
    }
    // A skipped run is stored with NaN as its start, which is how the drawing code tells it from a
    // timed row.
    starts_.push_back(start);
    skipped_.push_back(skipped);
    for (const Series &s : series_) {
        const data_t &cell = cells[s.column];
        // A cell that is not an integer counts as 0, so the row still adds one value per series
        // and r * width + s stays valid.
        values_.push_back(cell.type == TYPE_int ? cell.d.d_int : 0);
    }
}

std::string TrafficChart::html(const char *title) const {
    if (series_.empty()) return "";
    // the legend: a name and a colour per line, in the order of the columns
    const std::vector<std::string> &names = entries_;
    std::vector<uint64_t> packets_total(names.size()), bytes_total(names.size());
    std::vector<bool> has_packets(names.size()), has_bytes(names.size());
    size_t rows = starts_.size(), width = series_.size();
    for (size_t s = 0; s < width; s++) {
        uint64_t sum = 0;
        for (size_t r = 0; r < rows; r++) sum += values_[r * width + s];
        (series_[s].bytes ? bytes_total : packets_total)[series_[s].entry] += sum;
        (series_[s].bytes ? has_bytes : has_packets)[series_[s].entry] = true;
    }

    // the length of an interval: from two rows with only skipped runs between
    double interval = 0;
    // Looks for the first two timed rows with a positive distance. Starts 10 and 14 with a run of
    // 3 skipped between them make 4 intervals, so one lasts (14 - 10) / 4 = 1 second. SIZE_MAX in
    // last means that no timed row has been seen yet.
    for (size_t r = 0, last = SIZE_MAX; r < rows && interval <= 0; r++) {
        if (std::isnan(starts_[r])) continue;
        if (last != SIZE_MAX) {
            uint64_t between = 1;
            for (size_t k = last + 1; k < r; k++) between += skipped_[k];
            interval = (starts_[r] - starts_[last]) / double(between);
        }
        last = r;
    }
    // With fewer than two timed rows there is nothing to measure. One second is assumed, since
    // plot divides by the interval and widths depend on it.
    if (!(interval > 0)) interval = 1;

    bool any_bytes = false, any_packets = false;
    for (const Series &s : series_) (s.bytes ? any_bytes : any_packets) = true;
    int plots = int(any_packets) + int(any_bytes);
    // One line for the heading and one per name: two names take 10 + 18 * 3 = 64, and with two
    // plots the drawing is 564 high.
    int legend = 10 + kLegendLine * int(names.size() + 1);
    int height = legend + plots * kBlockHeight;

    std::string o;
    o += "<div class=\"chart\">\n";
    // as wide as the page, its height in proportion
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(height) + "\" style=\"width: 100%; height: auto\" font-family=\"sans-serif\" font-size=\"12\">\n";
    o += " <title>" + html_escaped(std::string("Packets and bytes per interval of ") + (title ? title : "")) +
         "</title>\n";
    uint64_t intervals = 0;   // a skipped run stands for many
    for (size_t r = 0; r < rows; r++) intervals += std::isnan(starts_[r]) ? skipped_[r] : 1;
    o += " <text x=\"" + std::to_string(kLeft) + "\" y=\"16\" font-weight=\"bold\">Totals over " +
         with_digit_groups(intervals) + " interval" + (intervals == 1 ? "" : "s") + "</text>\n";
    for (size_t k = 0; k < names.size(); k++) {
        int y = 16 + kLegendLine * int(k + 1);
        std::string totals;
        if (has_packets[k]) totals += with_digit_groups(packets_total[k]) + (packets_total[k] == 1 ? " packet" : " packets");
        if (has_bytes[k])
            totals += std::string(totals.empty() ? "" : ", ") + with_digit_groups(bytes_total[k]) +
                      (bytes_total[k] == 1 ? " byte" : " bytes");
        o += " <g class=\"legend-entry\"><rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y - 10) +
             "\" width=\"24\" height=\"4\" fill=\"" + kColours[k % 8] + "\"/><text x=\"" +
             std::to_string(kLeft + 32) + "\" y=\"" + std::to_string(y) + "\"><tspan class=\"legend-name\">" +
             html_escaped(names[k]) + "</tspan>: " + totals + "</text></g>\n";
    }
    if (rows == 0) {
        o += " <text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(legend + 20) +
             "\">No intervals: the traces hold no packets.</text>\n";
    }
    int top = legend;
    if (any_packets) {
        o += plot(false, top, "Packets per interval", interval);
        top += kBlockHeight;
    }
    if (any_bytes)
        o += plot(true, top, options_.bits_per_second ? "Bits per second" : "Bytes per interval", interval);
    o += "</svg>\n";
    o += "</div>\n";
    return o;
}

namespace {

// Where each row lies in time: a skipped run from the interval after the row
// before it to its own last interval (begin and end NaN before any time is
// known); from and to the span of them all, NaN when no row has a time.
struct PlacedRows {
    std::vector<double> begin, end;
    double from = NAN, to = NAN;
};

PlacedRows place_rows(const std::vector<double> &starts, const std::vector<uint64_t> &skipped, double interval) {
    const size_t rows = starts.size();
    PlacedRows placed;
    placed.begin.resize(rows);
    placed.end.resize(rows);
    // Stays NaN until the first timed row, and arithmetic on NaN gives NaN, so runs before that
    // row remain unplaced without a separate test.
    double next = NAN;
    for (size_t r = 0; r < rows; r++) {
        if (!std::isnan(starts[r])) {
            placed.begin[r] = placed.end[r] = starts[r];
            next = starts[r] + interval;
        } else {
            placed.begin[r] = next;
            // The end is the start of the run's last interval, not the moment it is over. With an
            // interval of 1, a run of 3 after a row at 10 begins at 11 and ends at 13, and the
            // next row is expected at 14.
            placed.end[r] = next + double(skipped[r] - 1) * interval;
            next += double(skipped[r]) * interval;
        }
    }
    for (size_t r = 0; r < rows; r++) {
        if (std::isnan(placed.begin[r])) continue;
        if (std::isnan(placed.from)) placed.from = placed.begin[r];
        // The last placed row decides the end of the span, which relies on the rows coming in time
        // order.
        placed.to = placed.end[r] + interval;
    }
    // Frame divides by to - from, so the span must not be zero or negative.
    if (!std::isnan(placed.from) && !(placed.to > placed.from)) placed.to = placed.from + interval;
    return placed;
}

// A plot's frame: trace time from..to across its pixel columns, values
// 0..ceiling up from its bottom.
struct Frame {
    double from, to, ceiling;
    int top, bottom;
    bool log = false;   // decades from 1 (and 0 at the bottom) up to ceiling

    double x(double t) const { return kLeft + (t - from) / (to - from) * TrafficChart::kPlotWidth; }
    int column(double t) const {
        double c = std::floor((t - from) / (to - from) * TrafficChart::kPlotWidth);
        // Clamped because a time equal to to would give kPlotWidth, one past the last column.
        return c < 0 ? 0 : c >= TrafficChart::kPlotWidth ? TrafficChart::kPlotWidth - 1 : int(c);
    }
    double y(double v) const {
        // Values up to 1 lie on the bottom line, which also keeps zero away from the logarithm.
        // With a ceiling of 1000, a value of 10 is one decade of three and stands 60 of the 180
        // units up. The ceiling must be above 1 here.
        if (log) return v <= 1 ? bottom : bottom - std::log10(v) / std::log10(ceiling) * kPlotHeight;
        return bottom - v / ceiling * kPlotHeight;
    }
};

// The skipped runs: bands from their first empty interval to the end of
// their last, merged where they share a pixel.
std::string skipped_bands(const Frame &frame, const PlacedRows &placed, const std::vector<double> &starts,
                          const std::vector<uint64_t> &skipped, double interval) {
    std::string o;
    double band_from = NAN, band_to = NAN;
    uint64_t band_runs = 0, band_intervals = 0;
    // Writes the pending band, if there is one, and marks it as done. It runs when a band cannot
    // be extended and once more after the loop, or the last band would be lost.
    auto band = [&]() {
        if (std::isnan(band_from)) return;
        o += "  <rect class=\"skipped\" x=\"" + number(band_from) + "\" y=\"" + std::to_string(frame.top) +
             "\" width=\"" + number(std::max(1.0, band_to - band_from)) + "\" height=\"" +
             std::to_string(kPlotHeight) + "\" fill=\"#eeeeee\"><title>" + with_digit_groups(band_intervals) +
             " empty intervals skipped in " + with_digit_groups(band_runs) + " run" + (band_runs == 1 ? "" : "s") +
             "</title></rect>\n";
        band_from = NAN;
    };
    for (size_t r = 0; r < starts.size(); r++) {
        if (!std::isnan(starts[r]) || std::isnan(placed.begin[r])) continue;
        // One interval is added because placed.end is where the last empty interval starts.
        double x0 = frame.x(placed.begin[r]), x1 = frame.x(placed.end[r] + interval);
        // A run that starts no more than one unit after the pending band extends it, so many short
        // runs in a long trace become one rectangle whose tooltip adds up their counts.
        if (!std::isnan(band_from) && x0 <= band_to + 1) {
            band_to = x1;
            band_runs++;
            band_intervals += skipped[r];
            continue;
        }
        band();
        band_from = x0;
        band_to = x1;
        band_runs = 1;
        band_intervals = skipped[r];
    }
    band();
    return o;
}

// The value grid every step, the time grid with its labels, and the axis's
// caption.
std::string grids(const Frame &frame, double step, double interval) {
    std::string o;
    // The logarithmic grid multiplies by ten from 1, the linear one adds the step from 0. The
    // tolerance keeps the topmost line when the sum ends up slightly above the ceiling.
    for (double v = frame.log ? 1 : 0; v <= frame.ceiling * (1 + 1e-9); v = frame.log ? v * 10 : v + step) {
        std::string y = number(frame.y(v));
        o += "  <line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + y + "\" x2=\"" +
             std::to_string(kLeft + TrafficChart::kPlotWidth) + "\" y2=\"" + y + "\" stroke=\"#dddddd\"/>";
        // From 1e18 up the value is printed as a double, since converting one beyond the range of
        // uint64_t is undefined. The added 4 lowers the text so that it sits centred on its line.
        o += "<text class=\"value-label\" x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + number(frame.y(v) + 4) +
             "\" text-anchor=\"end\">" + (v < 1e18 ? with_digit_groups(uint64_t(v)) : number(v, 0)) + "</text>\n";
    }
    for (const Tick &tick : time_ticks(frame.from, frame.to)) {
        std::string x = number(frame.x(tick.t));
        o += "  <line x1=\"" + x + "\" y1=\"" + std::to_string(frame.top) + "\" x2=\"" + x + "\" y2=\"" +
             std::to_string(frame.bottom + 4) + "\" stroke=\"#dddddd\"/>";
        o += "<text class=\"time-label\" x=\"" + x + "\" y=\"" + std::to_string(frame.bottom + 18) +
             "\" text-anchor=\"middle\">" + html_escaped(tick.label) + "</text>\n";
    }
    o += "  <text x=\"" + std::to_string(kLeft + TrafficChart::kPlotWidth) + "\" y=\"" +
         std::to_string(frame.bottom + 36) + "\" text-anchor=\"end\" fill=\"#555555\">trace time, UTC (interval " +
         number(interval, interval < 1 ? 6 : 3) + " s)</text>\n";
    return o;
}

// The points of one line: per pixel column the lowest and the highest value,
// in the order they came; a skipped run is its first and last interval at
// zero, joined by a flat stretch. value(r) is the line's value in row r.
template <typename Value>
std::string line_points(const Frame &frame, const PlacedRows &placed, const std::vector<double> &starts, Value value,
                        size_t *count_out) {
    // At most two points are kept per run of values in the same column, so the polyline's size
    // depends on the plot's width and not on the number of rows, while peaks and dips survive.
    std::string points;
    size_t count = 0;
    int column = -1;
    double min_t = 0, max_t = 0;
    double min_v = 0, max_v = 0;
    size_t min_i = 0, max_i = 0, index = 0;
    auto emit = [&]() {
        if (column < 0) return;
        auto point = [&](double t, double v) {
            if (!points.empty()) points += ' ';
            points += number(frame.x(t)) + "," + number(frame.y(v));
            count++;
        };
        // The order of arrival decides the order of drawing. Values 5, 9, 2 in one column have
        // their highest at index 2 and their lowest at 3, so 9 is drawn before 2. Equal indices
        // mean that one point is enough.
        if (min_i == max_i) {
            point(min_t, min_v);
        } else if (min_i < max_i) {
            point(min_t, min_v);
            point(max_t, max_v);
        } else {
            point(max_t, max_v);
            point(min_t, min_v);
        }
    };
    auto add = [&](double t, double v) {
        int c = frame.column(t);
        index++;
        // A new column writes out the one before it and starts afresh with this value as both
        // extremes.
        if (c != column) {
            emit();
            column = c;
            min_t = max_t = t;
            min_v = max_v = v;
            min_i = max_i = index;
            return;
        }
        if (v < min_v) min_v = v, min_t = t, min_i = index;
        if (v > max_v) max_v = v, max_t = t, max_i = index;
    };
    for (size_t r = 0; r < starts.size(); r++) {
        if (std::isnan(placed.begin[r])) continue;
        if (std::isnan(starts[r])) {
            // If both ends fall into the same column they merge into one point, as the comparisons
            // in add are strict.
            add(placed.begin[r], 0);
            add(placed.end[r], 0);
        } else {
            add(starts[r], value(r));
        }
    }
    // The last column has no successor to trigger its output.
    emit();
    *count_out = count;
    return points;
}

}  // namespace

std::string TrafficChart::plot(bool bytes, int top, const char *caption, double interval) const {
    const size_t width = series_.size();
    std::string o;
    o += " <g class=\"plot\" data-chart=\"" + std::string(bytes ? "bytes" : "packets") + "\">\n";
    o += "  <text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(top + 14) +
         "\" font-weight=\"bold\">" + caption + "</text>\n";
    const PlacedRows placed = place_rows(starts_, skipped_, interval);
    // Without any placed row there is no time span to scale by, so the group holds just its
    // caption.
    if (std::isnan(placed.from)) {
        o += " </g>\n";
        return o;
    }

    // bits per second: a byte is eight bits, spread over its interval
    const double scale = bytes && options_.bits_per_second ? 8.0 / interval : 1.0;
    // With bits per second, 1250 bytes in an interval of 10 s become 1250 * 8 / 10 = 1000. The
    // scale, the grid and the lines all use this value, so they agree.
    auto value = [&](size_t r, size_t s) { return double(values_[r * width + s]) * scale; };
    double highest = 0;
    for (size_t s = 0; s < width; s++) {
        if (series_[s].bytes != bytes) continue;
        for (size_t r = 0; r < starts_.size(); r++) highest = std::max(highest, value(r, s));
    }
    // Aims at about four grid steps. A highest value of 950 wants 237.5 and gets 500, and the
    // ceiling below becomes 1000. The minimum of 1 keeps nice_step away from zero when all values
    // are 0; the ceiling is then 1.
    double step = nice_step(std::max(1.0, highest / 4));
    if (step < 1) step = 1;
    double ceiling = std::max(step, std::ceil(highest / step) * step);
    // The next power of ten: 950 gives 1000, and the 1e-9 keeps exactly 1000 from being pushed to
    // 10000 by rounding. The minimum of 10 gives Frame::y a logarithm of at least 1 to divide by.
    if (options_.log_scale) ceiling = std::max(10.0, std::pow(10.0, std::ceil(std::log10(std::max(highest, 1.0)) - 1e-9)));
    const Frame frame{placed.from, placed.to, ceiling, top + 24, top + 24 + kPlotHeight, options_.log_scale};

    o += "  <rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(frame.top) + "\" width=\"" +
         std::to_string(kPlotWidth) + "\" height=\"" + std::to_string(kPlotHeight) +
         "\" fill=\"#ffffff\" stroke=\"#888888\"/>\n";
    // SVG paints in document order, so the bands come first, the grid over them and the lines on
    // top.
    o += skipped_bands(frame, placed, starts_, skipped_, interval);
    o += grids(frame, step, interval);
    for (size_t s = 0; s < width; s++) {
        if (series_[s].bytes != bytes) continue;
        size_t count = 0;
        const std::string points =
            line_points(frame, placed, starts_, [&](size_t r) { return value(r, s); }, &count);
        // The colour goes by legend entry and not by series, so a name's packets and bytes lines
        // match across the two plots.
        o += "  <polyline class=\"line\" data-points=\"" + std::to_string(count) + "\" fill=\"none\" stroke=\"" +
             kColours[series_[s].entry % 8] + "\" stroke-width=\"1.5\" points=\"" + points + "\"><title>" +
             html_escaped(series_[s].name) + "</title></polyline>\n";
    }
    o += " </g>\n";
    return o;
}

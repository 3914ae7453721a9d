// The chart above the HTML table: packets and bytes per interval, one line
// for all traffic and one per filter, on an axis of trace time (UTC, ISO 8601
// labels), as inline SVG that needs no script, font or style from elsewhere.
//
// It learns the rows as they are flushed: the first column is the interval's
// start (a time cell, or text such as "1000.0001" for intervals finer than a
// millisecond, or "skipped N empty intervals"), and the integer columns whose
// labels end in "packets" or "bytes" are the lines. A skipped run is drawn
// where it lies on the time axis: a flat stretch at zero over a shaded band.
//
// However many rows, a line has at most two points per pixel column (the
// lowest and the highest value that fall in it, in their order), so the SVG
// stays bounded; the rows themselves are kept compactly until the end.
#ifndef TALLOW_OUTPUT_HTML_CHART_H
#define TALLOW_OUTPUT_HTML_CHART_H

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

class TrafficChart {
public:
    TrafficChart(int columns, const char *const *labels, const output_chart_options_t *options = nullptr);
    // Before the format frees the row's text cells.
    void add_row(const data_t *cells);
    // The chart as a block of HTML, a line each, ending in a newline; empty
    // when the table has no lines to draw.
    std::string html(const char *title) const;

    static constexpr int kPlotWidth = 800;   // pixel columns of the plot

private:
    struct Series {
        int column;
        bool bytes;
        std::string name;
        size_t entry;   // of the legend: a filter's packets and bytes share one
    };
    std::vector<std::string> entries_;   // the legend's names, in column order
    std::vector<Series> series_;
    std::vector<double> starts_;      // per row; NaN for a skipped run
    std::vector<uint64_t> skipped_;   // per row: the intervals a skipped run stands for, else 0
    std::vector<uint64_t> values_;    // per row, one per series
    int columns_;
    output_chart_options_t options_{};

    std::string plot(bool bytes, int top, const char *title, double interval) const;
};

// Text safe inside an element or a quoted attribute.
std::string html_escaped(const std::string &text);

#endif

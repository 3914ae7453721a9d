// Pieces of the suite's self-contained HTML pages: text escaped for an
// element or a quoted attribute, numbers with digit groups, and a horizontal
// bar chart as inline SVG that needs no script, font or style from elsewhere.
#ifndef SUITE_COMMON_HTML_BARS_H
#define SUITE_COMMON_HTML_BARS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace suite_html {

// Text safe inside an element or a quoted attribute.
inline std::string escaped(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// 1234567 as 1,234,567.
inline std::string grouped(uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

struct HBar {
    std::string label;   // left of the bar
    double value = 0;    // its length, against the largest value of the chart
    std::string text;    // right of the bar, and its tooltip with the label
};

// One row per bar, its label on the left and its text on the right. The
// chart's data-chart attribute is id; each bar is a rect of class "bar" and
// each label a text of class "bar-label". An empty list draws a note.
inline std::string horizontal_bars_svg(const std::string &id, const std::string &title, const std::vector<HBar> &bars,
                                       const char *colour = "#1f77b4") {
    constexpr int kRow = 22, kBar = 16, kPlot = 480, kText = 200, kTop = 6;
    size_t longest = 8;
    for (const HBar &b : bars) longest = std::max(longest, b.label.size());
    const int left = 10 + int(std::min<size_t>(longest, 40)) * 7;
    const int width = left + kPlot + kText;
    const int height = kTop * 2 + kRow * int(std::max<size_t>(bars.size(), 1));
    auto num = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return std::string(buf);
    };
    std::string o = "<svg class=\"hbars\" data-chart=\"" + escaped(id) +
                    "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    o += " <title>" + escaped(title) + "</title>\n";
    if (bars.empty()) {
        o += " <text x=\"10\" y=\"" + std::to_string(kTop + 15) + "\">None.</text>\n</svg>\n";
        return o;
    }
    double highest = 0;
    for (const HBar &b : bars) highest = std::max(highest, b.value);
    for (size_t i = 0; i < bars.size(); i++) {
        const HBar &b = bars[i];
        const int y = kTop + kRow * int(i);
        const double w = highest > 0 ? std::max(b.value > 0 ? 1.0 : 0.0, b.value / highest * kPlot) : 0.0;
        o += " <text class=\"bar-label\" x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(y + 13) +
             "\" text-anchor=\"end\">" + escaped(b.label) + "</text>";
        o += "<rect class=\"bar\" x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(y + (kRow - kBar) / 2 - 1) +
             "\" width=\"" + num(w) + "\" height=\"" + std::to_string(kBar) + "\" fill=\"" + colour + "\"><title>" +
             escaped(b.label) + ": " + escaped(b.text) + "</title></rect>";
        o += "<text class=\"bar-text\" x=\"" + num(left + w + 6) + "\" y=\"" + std::to_string(y + 13) + "\">" +
             escaped(b.text) + "</text>\n";
    }
    o += "</svg>\n";
    return o;
}

}  // namespace suite_html

#endif

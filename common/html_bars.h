// Pieces of the suite's self-contained HTML pages: text escaped for an
// element or a quoted attribute, numbers with digit groups, and a horizontal
// bar chart as inline SVG that needs no script, font or style from elsewhere.
// Names come from the command line and may be any bytes: a page (and a JSON
// document) shows a byte that is not part of a well-formed UTF-8 character
// as the four characters \xHH, so that what it holds is always UTF-8.
#ifndef SUITE_COMMON_HTML_BARS_H
#define SUITE_COMMON_HTML_BARS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace suite_html {

// The length of the well-formed UTF-8 character that begins at p, of the n
// bytes left, or 0 when none does (a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF, a character cut short).
inline size_t utf8_char_length(const unsigned char *p, size_t n) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xbf;   // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < len; k++)
        if (p[k] < 0x80 || p[k] > 0xbf) return 0;
    return len;
}

// A byte shown as the four characters \xHH (lower-case hex).
inline void put_byte_shown(std::string &out, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Text safe inside an element or a quoted attribute, and always UTF-8:
// markup characters as entities; a byte that is no part of a UTF-8
// character, and a control character other than tab, line feed and carriage
// return (which a page may not hold), as \xHH.
inline std::string escaped(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const size_t len = utf8_char_length(p + i, n - i);
            if (len) {
                out.append(text, i, len);
                i += len;
            } else {
                put_byte_shown(out, c);
                i++;
            }
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\t': case '\n': case '\r': out += char(c); break;
            default:
                if (c < 0x20 || c == 0x7f)
                    put_byte_shown(out, c);
                else
                    out += char(c);
        }
        i++;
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

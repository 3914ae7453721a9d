// Unit tests of tallow's output formats (through the records the driver
// uses) and of its filters; the golden cases run the whole program, and so
// do the tests of its options and of a run stopped by a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "filter.h"
#include "output.h"
#include "packet_builder.h"
#include "stopped_run.h"

using namespace suite_testing;

namespace {

data_t time_cell(double t) {
    data_t d{};
    d.type = TYPE_time;
    d.d.d_time = t;
    return d;
}
data_t int_cell(uint64_t v) {
    data_t d{};
    d.type = TYPE_int;
    d.d.d_int = v;
    return d;
}
data_t float_cell(double v) {
    data_t d{};
    d.type = TYPE_float;
    d.d.d_float = v;
    return d;
}
data_t str_cell(const char *text) {
    data_t d{};
    d.type = TYPE_str;
    d.d.d_str = strdup(text);   // the format frees it
    return d;
}

// Runs a format over the rows as the driver does; what it printed.
std::string render(const char *format, const char *title, const std::vector<const char *> &labels,
                   std::vector<std::vector<data_t>> rows) {
    const output_type_t *f = output_find(format);
    EXPECT_NE(f, nullptr) << format;
    if (!f) return "";
    std::vector<data_t> cells(labels.size());
    output_data_t out{};
    out.title = title;
    out.columns = int(labels.size());
    out.labels = labels.data();
    out.data = cells.data();
    out.format = f;
    testing::internal::CaptureStdout();
    f->init(&out);
    for (auto &row : rows) {
        std::copy(row.begin(), row.end(), cells.begin());
        f->flush(&out);
    }
    f->destroy(&out);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const char *const kHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
    "<html>\n"
    "<head>\n"
    " <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n";
const char *const kStyle =
    " <style type=\"text/css\">\n"
    "  table         { border-collapse: collapse; width: 100%}\n"
    "  td            { border: thin black solid; }\n"
    "  .numeric      { text-align: right; }\n"
    "  .even         { background: #e0e0e0; }\n"
    "  .odd          { background: #ffffff; }\n"
    "  .rowheading   { text-align: right; }\n"
    " </style>\n"
    "</head>\n"
    "<body>\n";

// The chart block of an HTML page, taken out of it: what is left is the page
// as it was before the chart.
std::string take_chart(std::string &page) {
    size_t from = page.find("<div class=\"chart\">\n");
    if (from == std::string::npos) return "";
    size_t to = page.find("</div>\n", from);
    if (to == std::string::npos) return "";
    to += strlen("</div>\n");
    std::string chart = page.substr(from, to - from);
    page.erase(from, to - from);
    return chart;
}

// The points of each line of the chart, in the order they are drawn.
std::vector<std::vector<std::pair<double, double>>> chart_lines(const std::string &chart) {
    std::vector<std::vector<std::pair<double, double>>> lines;
    const std::string key = " points=\"";
    for (size_t at = chart.find("<polyline"); at != std::string::npos; at = chart.find("<polyline", at + 1)) {
        size_t p = chart.find(key, at) + key.size();
        std::istringstream points(chart.substr(p, chart.find('"', p) - p));
        std::vector<std::pair<double, double>> line;
        double x, y;
        char comma;
        while (points >> x >> comma >> y) line.push_back({x, y});
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(TallowFormats, RegisteredByName) {
    std::vector<std::string> names;
    for (const output_type_t *f : output_formats()) names.push_back(f->name);
    EXPECT_EQ(names, (std::vector<std::string>{"csv", "html", "txt"}));
    EXPECT_EQ(output_find("html"), &output_html);
    EXPECT_EQ(output_find("HTML"), nullptr);
}

TEST(TallowHtml, WholePageOfTwoRows) {
    std::string page = render("html", "Traffic", {"Time", "Bytes"},
                              {{time_cell(1.5), int_cell(100)}, {time_cell(2.5), int_cell(18446744073709551615u)}});
    // the chart comes right after the heading; without it the page is the
    // table alone
    size_t heading = page.find("<h1>Traffic</h1>\n") + strlen("<h1>Traffic</h1>\n");
    EXPECT_EQ(page.find("<div class=\"chart\">"), heading);
    EXPECT_NE(take_chart(page), "");
    EXPECT_EQ(page, std::string(kHead) + " <title>Traffic</title>\n" + kStyle +
                        "<h1>Traffic</h1>\n"
                        "<table>\n"
                        " <tr>\n"
                        "  <th>Time</th>  <th>Bytes</th> </tr>\n"
                        " <tr class=\"even\">\n"
                        "  <td class=\"numeric\">1.500</td>\n"
                        "  <td class=\"numeric\">100</td>\n"
                        " </tr>\n"
                        " <tr class=\"odd\">\n"
                        "  <td class=\"numeric\">2.500</td>\n"
                        "  <td class=\"numeric\">18446744073709551615</td>\n"
                        " </tr>\n"
                        "</table>\n"
                        "</body>\n"
                        "</html>\n");
}

TEST(TallowHtml, CellsOfEveryType) {
    data_t odd{};
    odd.type = 7;   // an unknown type writes nothing
    std::string page = render("html", "t", {"a", "b", "c", "d", "e"},
                              {{float_cell(1.5), time_cell(1.5), str_cell("plain"), odd, int_cell(0)}});
    EXPECT_NE(page.find(" <tr class=\"even\">\n"
                        "  <td class=\"numeric\">1.500000</td>\n"
                        "  <td class=\"numeric\">1.500</td>\n"
                        "  <td>plain</td>\n"
                        "  <td class=\"numeric\">0</td>\n"
                        " </tr>\n"),
              std::string::npos)
        << page;
}

// Title, labels and text cells are escaped so that none of them can break the
// page or bring markup of its own.
TEST(TallowHtml, TextIsEscaped) {
    std::string page = render("html", "a&b <script>", {"len < 100 packets", "say \"hi\" > 2"},
                              {{str_cell("<b>&amp;</b>"), int_cell(1)}});
    EXPECT_NE(page.find(" <title>a&amp;b &lt;script&gt;</title>\n"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>a&amp;b &lt;script&gt;</h1>\n"), std::string::npos) << page;
    EXPECT_NE(page.find("  <th>len &lt; 100 packets</th>  <th>say &quot;hi&quot; &gt; 2</th> </tr>\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("  <td>&lt;b&gt;&amp;amp;&lt;/b&gt;</td>\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// A page is UTF-8 whatever the names: a trace's name or a filter that is not
// keeps its UTF-8 characters, and every other byte (and a control
// character) is shown as \xHH, in the heading, the table and the chart.
TEST(TallowHtml, ANameThatIsNotUtf8IsShownByteByByte) {
    std::string page = render("html", "caf\xe9 \xc3\xa9 \xed\xa0\x80.pcap",
                              {"Time", "len < 100 \xff packets", "x\x01y bytes"}, {{time_cell(1), int_cell(1), int_cell(2)}});
    const std::string title = "caf\\xe9 \xc3\xa9 \\xed\\xa0\\x80.pcap";
    EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("  <th>len &lt; 100 \\xff packets</th>"), std::string::npos) << page;
    EXPECT_NE(page.find("  <th>x\\x01y bytes</th>"), std::string::npos) << page;
    EXPECT_NE(take_chart(page).find("len &lt; 100 \\xff"), std::string::npos);
    for (char bad : {'\xe9', '\xff', '\xed', '\x01'}) EXPECT_EQ(page.find(bad), std::string::npos) << int(bad);
}

// The rows a chart is drawn from: time cells, text times of intervals finer
// than a millisecond, and skipped runs, drawn where they lie in time.
TEST(TallowHtml, ChartOfEveryKindOfRow) {
    auto row = [](data_t time, uint64_t packets, uint64_t bytes, uint64_t filtered) {
        return std::vector<data_t>{time, int_cell(packets), int_cell(bytes), int_cell(filtered), int_cell(filtered * 60)};
    };
    auto skipped = [](const char *text) {
        return std::vector<data_t>{str_cell(text), str_cell(""), str_cell(""), str_cell(""), str_cell("")};
    };
    const std::vector<const char *> labels = {"Time", "Packets", "Bytes", "len < 100 packets", "len < 100 bytes"};
    std::string page = render("html", "t.pcap", labels,
                              {row(time_cell(1700000000), 4, 400, 1), row(time_cell(1700000001), 2, 200, 2),
                               skipped("skipped 3 empty intervals"), row(time_cell(1700000005), 6, 600, 0)});
    std::string chart = take_chart(page);
    auto lines = chart_lines(chart);
    // packets: total and the filter; then bytes: the same
    ASSERT_EQ(lines.size(), 4u) << chart;
    for (const auto &line : lines) {
        // three rows and both ends of the skipped run
        ASSERT_EQ(line.size(), 5u) << chart;
        for (size_t i = 1; i < line.size(); i++) EXPECT_GE(line[i].first, line[i - 1].first) << chart;
        // the run is flat at zero and takes most of the axis, as it does in time
        EXPECT_EQ(line[2].second, line[3].second);
        EXPECT_NEAR(line[3].first - line[2].first, 800.0 * 2 / 6, 1);
    }
    EXPECT_NE(chart.find("3 empty intervals skipped in 1 run"), std::string::npos) << chart;
    EXPECT_NE(chart.find(">Totals over 6 intervals<"), std::string::npos) << chart;
    EXPECT_NE(chart.find(">2023-11-14T22:13:22Z<"), std::string::npos) << chart;
    EXPECT_NE(chart.find("<tspan class=\"legend-name\">len &lt; 100</tspan>: 3 packets, 180 bytes"), std::string::npos)
        << chart;
    EXPECT_NE(chart.find("<tspan class=\"legend-name\">total</tspan>: 12 packets, 1,200 bytes"), std::string::npos)
        << chart;

    // intervals finer than a millisecond come as text; the ticks say the
    // fractions
    page = render("html", "fine", {"Time", "Packets"},
                  {{str_cell("1000.000025"), int_cell(1)}, {str_cell("1000.000050"), int_cell(3)},
                   {str_cell("1000.000075"), int_cell(2)}});
    chart = take_chart(page);
    lines = chart_lines(chart);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 3u);
    EXPECT_NE(chart.find(">1970-01-01T00:16:40.00004Z<"), std::string::npos) << chart;

    // a filter given twice is two lines of the legend, each with its own totals
    page = render("html", "twice", {"Time", "Packets", "tcp packets", "tcp bytes", "tcp packets", "tcp bytes"},
                  {{time_cell(1), int_cell(3), int_cell(2), int_cell(100), int_cell(2), int_cell(100)}});
    chart = take_chart(page);
    EXPECT_EQ(chart_lines(chart).size(), 5u);
    const std::string tcp_entry = "<tspan class=\"legend-name\">tcp</tspan>: 2 packets, 100 bytes";
    ASSERT_NE(chart.find(tcp_entry), std::string::npos) << chart;
    EXPECT_NE(chart.find(tcp_entry, chart.find(tcp_entry) + 1), std::string::npos) << chart;

    // no rows: the legend says so, there are no lines
    chart = render("html", "empty", {"Time", "Packets", "Bytes"}, {});
    EXPECT_NE(chart.find("No intervals"), std::string::npos);
    EXPECT_EQ(chart_lines(chart).size(), 0u);
}

// However many rows, a line has at most two points per pixel column, and
// keeps the highest and lowest values.
TEST(TallowHtml, ChartOfAMillionRowsIsBounded) {
    const output_type_t *f = output_find("html");
    const char *labels[] = {"Time", "Packets"};
    data_t cells[2];
    output_data_t out{};
    out.title = "big";
    out.columns = 2;
    out.labels = labels;
    out.data = cells;
    out.format = f;
    testing::internal::CaptureStdout();
    f->init(&out);
    for (int i = 0; i < 1000000; i++) {
        cells[0] = time_cell(1700000000.0 + i);
        cells[1] = int_cell(i == 500000 ? 1000 : i % 7);
        f->flush(&out);
    }
    f->destroy(&out);
    fflush(stdout);
    std::string page = testing::internal::GetCapturedStdout();
    auto lines = chart_lines(take_chart(page));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), 2u * 800);
    EXPECT_GE(lines[0].size(), 800u);
    double top = 1e9;
    for (auto &p : lines[0]) top = std::min(top, p.second);
    // the one peak of 1000 is drawn at the top of the plot (y 70), the rest,
    // at most 6, near its foot (y 250)
    EXPECT_EQ(top, 70);
}

TEST(TallowHtml, ZeroColumns) {
    std::string page = render("html", "none", {}, {{}, {}});
    EXPECT_NE(page.find("<table>\n <tr>\n </tr>\n <tr class=\"even\">\n </tr>\n <tr class=\"odd\">\n </tr>\n</table>\n"),
              std::string::npos)
        << page;
}

TEST(TallowText, AlignedColumns) {
    std::string table = render("txt", "ignored", {"Time", "a label wider than fourteen"},
                               {{time_cell(1700000000.5), int_cell(7)}, {float_cell(0.25), str_cell("text")}});
    EXPECT_EQ(table,
              "          Time  a label wider than fourteen\n"
              "1700000000.500                            7\n"
              "      0.250000                         text\n");
}

TEST(TallowCsv, QuotesWhereNeeded) {
    std::string table = render("csv", "ignored", {"Time", "a,b", "say \"x\"", " edge"},
                               {{time_cell(1.5), str_cell("line\nbreak"), int_cell(3), float_cell(2)}});
    EXPECT_EQ(table,
              "Time,\"a,b\",\"say \"\"x\"\"\",\" edge\"\r\n"
              "1.500,\"line\nbreak\",3,2.000000\r\n");
}

TEST(TallowFilter, CompilesPerLinkTypeAndMatches) {
    Filter bad("tcp and");
    std::string why;
    EXPECT_FALSE(bad.check(&why));
    EXPECT_EQ(why, "can't parse filter expression: syntax error");

    Filter tcp("tcp port 80");
    ASSERT_TRUE(tcp.check(&why)) << why;
    plover_packet_t *p = trace_create_packet();
    const struct {
        const char *what;
        PacketBuilder frame;
        int expected;
    } cases[] = {
        {"Ethernet, TCP to 80", PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").tcp(1000, 80), 1},
        {"Ethernet, UDP to 80", PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(1000, 80), 0},
        {"raw IPv4, TCP from 80", PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").tcp(80, 1000), 1},
        {"raw IPv6, TCP to 22", PacketBuilder().ipv6("2001:db8::1", "2001:db8::2").tcp(1000, 22), 0},
        {"cooked, TCP to 80", PacketBuilder().sll().ipv4("10.0.0.1", "10.0.0.2").tcp(1000, 80), 1},
        {"VLAN, TCP to 80", PacketBuilder().eth().vlan(5).ipv4("10.0.0.1", "10.0.0.2").tcp(1000, 80), 0},
    };
    for (const auto &c : cases) {
        Bytes f = c.frame.build();
        trace_construct_packet(p, plover_linktype_t(c.frame.plover_linktype()), f.data(), uint16_t(f.size()));
        EXPECT_EQ(tcp.matches(p, &why), c.expected) << c.what << ": " << why;
    }
    // a length test sees the wire length, not the captured bytes
    Filter big("greater 1000");
    Bytes f = PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build();
    trace_construct_packet(p, TRACE_TYPE_ETH, f.data(), uint16_t(f.size()));
    EXPECT_EQ(big.matches(p, &why), 0);
    // an expression valid for Ethernet only fails on raw IP, with the reason
    Filter ether("ether src 02:00:00:00:00:01");
    Bytes raw = PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build();
    trace_construct_packet(p, TRACE_TYPE_NONE, raw.data(), uint16_t(raw.size()));
    EXPECT_EQ(ether.matches(p, &why), -1);
    EXPECT_NE(why.find("ethernet addresses supported only on"), std::string::npos) << why;
    trace_destroy_packet(p);
}

namespace {

std::string tallow_program() { return binary_dir() + "/bin/tallow"; }

}  // namespace

TEST(TallowOptions, HelpAndVersion) {
    const struct {
        const char *arg;
        std::string out_start;
    } cases[] = {{"--help", "Usage: tallow "}, {"-h", "Usage: tallow "}, {"--version", "tallow " SUITE_VERSION "\n"}};
    for (const auto &c : cases) {
        CommandResult r = run_command("'" + tallow_program() + "' " + c.arg);
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.arg << ": " << r.out;
        EXPECT_EQ(r.err, "") << c.arg;
    }
}

// The chart's axis and unit, and the table's time form: three intervals of
// two seconds with 1, 10 and 100 packets of 100 bytes on the wire.
TEST(TallowOptions, ChartScaleUnitAndTimeForm) {
    TempDir dir;
    std::vector<PcapRecord> records;
    for (uint32_t s = 0; s < 3; s++)
        for (uint32_t k = 0, n = s == 0 ? 1 : s == 1 ? 10 : 100; k < n; k++) {
            PcapRecord r;
            r.sec = 1700000000 + 2 * s;
            r.frac = k;
            r.frame = PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(5000, 53).payload(Bytes(58, 'q')).build();
            records.push_back(r);
        }
    ASSERT_EQ(records[0].frame.size(), 100u);
    const std::string trace = dir.write("t.pcap", pcap_file(records));
    // the value labels of a plot (data-chart packets or bytes) and its caption
    auto plot_of = [](const std::string &page, const std::string &which) {
        size_t at = page.find("data-chart=\"" + which + "\"");
        return at == std::string::npos ? std::string() : page.substr(at, page.find("</g>", at) - at);
    };
    auto labels = [](const std::string &plot) {
        std::vector<std::string> out;
        const std::string key = "class=\"value-label\"";
        for (size_t at = plot.find(key); at != std::string::npos; at = plot.find(key, at + 1)) {
            size_t from = plot.find('>', at) + 1;
            out.push_back(plot.substr(from, plot.find('<', from) - from));
        }
        return out;
    };
    struct Case {
        const char *args;
        const char *bytes_caption;
        std::vector<std::string> packet_labels, byte_labels;
    } cases[] = {
        {"", "Bytes per interval", {"0", "50", "100"}, {"0", "5,000", "10,000"}},
        {"--unit bytes", "Bytes per interval", {"0", "50", "100"}, {"0", "5,000", "10,000"}},
        // 10,000 bytes in two seconds are 40,000 bits a second
        {"--unit bps", "Bits per second", {"0", "50", "100"}, {"0", "10,000", "20,000", "30,000", "40,000"}},
        {"--log", "Bytes per interval", {"1", "10", "100"}, {"1", "10", "100", "1,000", "10,000"}},
        {"--log --unit bps", "Bits per second", {"1", "10", "100"}, {"1", "10", "100", "1,000", "10,000", "100,000"}},
        // the time form changes the table, not the chart
        {"--time iso", "Bytes per interval", {"0", "50", "100"}, {"0", "5,000", "10,000"}},
    };
    for (const Case &c : cases) {
        CommandResult r = run_command("'" + tallow_program() + "' -i 2 -o html " + c.args + " " + trace);
        ASSERT_EQ(r.status, 0) << c.args << r.err;
        const std::string bytes = plot_of(r.out, "bytes");
        EXPECT_NE(bytes.find(std::string(">") + c.bytes_caption + "<"), std::string::npos) << c.args;
        EXPECT_EQ(labels(plot_of(r.out, "packets")), c.packet_labels) << c.args;
        EXPECT_EQ(labels(bytes), c.byte_labels) << c.args;
        // a point per interval on each line, whatever the time form
        for (const auto &line : chart_lines(r.out)) EXPECT_EQ(line.size(), 3u) << c.args;
    }
    // the table's Time column
    const struct {
        const char *args;
        std::string second_row;
    } times[] = {
        {"-o csv", "1700000002.000,10,1000"},
        {"-o csv --time epoch", "1700000002.000,10,1000"},
        {"-o csv --time iso", "2023-11-14T22:13:22.000Z,10,1000"},
        {"-o csv --time iso -i 0.5", "2023-11-14T22:13:20.500Z,0,0"},
    };
    for (const auto &t : times) {
        CommandResult r = run_command("'" + tallow_program() + "' -i 2 " + t.args + " " + trace);
        ASSERT_EQ(r.status, 0) << t.args << r.err;
        std::istringstream lines(r.out);
        std::string line;
        for (int i = 0; i < 3; i++) std::getline(lines, line);
        EXPECT_EQ(line, t.second_row + "\r") << t.args << "\n" << r.out;
    }
    for (const char *bad : {"--time local", "--unit bits", "--time"}) {
        CommandResult r = run_command("'" + tallow_program() + "' " + bad + " " + trace);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << bad << ": " << r.err;
    }
}

// Ctrl-C or SIGTERM part way through a trace: the reading stops after the
// packet in hand and the table ends with the interval of that packet, as at
// the end of a trace; the status says the trace was cut short. The trace is
// larger than a reading window, so part of it has been counted when the
// signal comes.
TEST(TallowStop, ASignalEndsTheTableWithWhatWasRead) {
    std::vector<PcapRecord> records;
    for (uint32_t i = 0; i < 2400; i++) {
        PcapRecord rec;
        rec.sec = 1000 + i / 2;   // two packets a second
        rec.frac = i % 2 ? 500000 : 0;
        rec.frame = PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(1000, uint16_t(i % 2 ? 53 : 80))
                        .payload(std::string(900 + i % 100, 'x')).build();
        records.push_back(rec);
    }
    Bytes all = pcap_file(records);
    Bytes before(all.begin(), all.begin() + long(all.size() * 2 / 3)), after(all.begin() + long(before.size()), all.end());

    TempDir dir;
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::string fifo = dir.file("fifo" + std::to_string(sig));
        StoppedRun r = run_stopped({tallow_program(), "-o", "csv", "-i", "1", "-f", "port 53", fifo}, dir.path(),
                                   fifo, before, after, sig);
        ASSERT_TRUE(r.signalled) << r.err;
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(r.err, "");
        // the packets of the table: a part of the trace
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        size_t read = 0;
        while (std::getline(lines, line)) {
            size_t comma = line.find(',');
            ASSERT_NE(comma, std::string::npos) << line;
            read += std::stoul(line.substr(comma + 1));
        }
        EXPECT_GE(read, 1u);
        EXPECT_LT(read, records.size());
        std::string prefix = dir.write("read" + std::to_string(sig) + ".pcap",
                                       pcap_file({records.begin(), records.begin() + long(read)}));
        CommandResult whole = run_command("'" + tallow_program() + "' -o csv -i 1 -f 'port 53' '" + prefix + "'");
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(r.out, whole.out);
    }
}

// A live capture is ended by Ctrl-C as a matter of course: the table is
// closed whole and the status is 0. Capturing takes the right to (root, say).
TEST(TallowStop, ASignalEndsALiveCaptureWithSuccess) {
    TempDir dir;
    StoppedRun r = run_live_stopped({tallow_program(), "-o", "html", "pcapint:lo"}, dir.path(), SIGTERM);
    if (!r.signalled && r.status == 1) GTEST_SKIP() << "no live capture here: " << r.err;
    ASSERT_TRUE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.out.size(), 8u);
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "</html>\n");
}

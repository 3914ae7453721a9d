// bastion --report in a real browser: headless Chromium builds the page's
// DOM and draws it. The DOM must hold the three bar charts as they were
// meant (a bar and a label per protocol or reason, the longest bar the
// largest value), a row per flow of the largest flows, and no element that a
// trace's name could have brought in. A screenshot is kept under the build
// tree (screenshots/bastion.png) for a person to look at. Skipped, saying
// why, where Chromium cannot start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "headless_chromium.h"
#include "bastion_frames.h"
#include "packet_builder.h"

using namespace suite_testing;
using bastion_test::tcp;
using bastion_test::udp;

namespace {

// The texts of the elements that start with opening, in order.
std::vector<std::string> texts(const std::string &dom, const std::string &opening, const std::string &closing) {
    std::vector<std::string> out;
    for (size_t at = dom.find(opening); at != std::string::npos; at = dom.find(opening, at + 1)) {
        size_t from = dom.find('>', at) + 1;
        out.push_back(dom.substr(from, dom.find(closing, from) - from));
    }
    return out;
}

// The chart whose data-chart is id.
std::string chart(const std::string &dom, const std::string &id) {
    size_t at = dom.find("data-chart=\"" + id + "\"");
    if (at == std::string::npos) return "";
    return dom.substr(at, dom.find("</svg>", at) - at);
}

}  // namespace

TEST(BastionBrowser, ReportChartsTopFlowsAndAHostileName) {
    std::string why;
    std::string chromium = find_chromium(&why);
    if (chromium.empty()) GTEST_SKIP() << why;

    // three HTTP connections, five DNS queries, one datagram that SNMP and
    // Skype both accept, and two TCP packets of connections never opened
    std::vector<PacketBuilder> packets;
    for (uint16_t i = 0; i < 3; i++) {
        uint16_t port = uint16_t(40000 + i);
        packets.push_back(tcp("10.0.0.1", "192.0.2.80", port, 80, 100, 0x02));
        packets.push_back(tcp("192.0.2.80", "10.0.0.1", 80, port, 500, 0x12));
        packets.push_back(tcp("10.0.0.1", "192.0.2.80", port, 80, 101, 0x10, "GET / HTTP/1.1\r\n\r\n"));
        packets.push_back(tcp("192.0.2.80", "10.0.0.1", 80, port, 501, 0x10,
                              "HTTP/1.1 200 OK\r\n\r\n" + std::string(400u * (i + 1), 'h')));
    }
    for (uint16_t i = 0; i < 5; i++) {
        std::string query = std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + "\x07" + "example" +
                            std::string("\x03" "com\x00\x00\x01\x00\x01", 9);
        packets.push_back(udp("10.0.0.2", "192.0.2.53", uint16_t(5000 + i), 53, query));
    }
    packets.push_back(udp("10.0.0.3", "192.0.2.9", 40000, 161,
                          std::string("\x30\x12\x02\x01\x00\x04\x06public", 14) + std::string(6, 'x')));
    packets.push_back(tcp("10.0.0.4", "192.0.2.44", 41000, 443, 7, 0x10, "stray"));
    packets.push_back(tcp("192.0.2.44", "10.0.0.4", 443, 41000, 9, 0x10, "stray"));
    std::vector<PcapRecord> records;
    for (size_t i = 0; i < packets.size(); i++) {
        PcapRecord r;
        r.sec = 1700000000 + uint32_t(i);
        r.frame = packets[i].build();
        records.push_back(r);
    }
    TempDir dir;
    // a trace named to break out of an attribute and bring a script of its
    // own (the name holds a slash: a folder and a file in it)
    const std::string hostile = "a\"><script>x</script>.pcap";
    mkdir(dir.file("a\"><script>x<").c_str(), 0777);
    dir.write(hostile, pcap_file(records));
    std::string page = dir.file("report.html");
    CommandResult run = run_command("cd " + shell_quoted(dir.path()) + " && " +
                                    shell_quoted(binary_dir() + "/bin/bastion") + " -q --explain --report report.html " +
                                    shell_quoted(hostile));
    ASSERT_EQ(run.status, 0) << run.err;

    std::string dom;
    if (!chromium_dump_dom(chromium, page, &dom, &why)) GTEST_SKIP() << why;

    // nothing was injected: the name is text of the list of inputs
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_NE(dom.find("<li>a\"&gt;&lt;script&gt;x&lt;/script&gt;.pcap</li>"), std::string::npos)
        << dom.substr(0, 3000);

    // the title names the trace and the time span, escaped
    EXPECT_NE(dom.find("<h1>bastion report: a\"&gt;&lt;script&gt;x&lt;/script&gt;.pcap, 1700000000.000000 to "
                       "1700000017.000000</h1>"),
              std::string::npos)
        << texts(dom, "<h1", "</h1>")[0];

    // four charts, in order; a bar and a label per protocol, by bytes, then by flows
    EXPECT_EQ(dom_attributes(dom, "svg", "data-chart"),
              (std::vector<std::string>{"time", "bytes", "flows", "no-flow"}));
    // over time: a legend entry per protocol, and every byte in some column
    std::string over_time = chart(dom, "time");
    EXPECT_EQ(texts(over_time, "<text class=\"legend\"", "</text>"),
              (std::vector<std::string>{"HTTP: 3,159 bytes", "DNS: 355 bytes", "SNMP: 62 bytes"}));
    EXPECT_GE(dom_attributes(over_time, "rect", "class").size(), 9u);
    for (const char *id : {"bytes", "flows"}) {
        std::string c = chart(dom, id);
        const std::vector<std::string> protocols =
            std::string(id) == "bytes" ? std::vector<std::string>{"HTTP", "DNS", "SNMP"}
                                       : std::vector<std::string>{"DNS", "HTTP", "SNMP"};
        EXPECT_EQ(texts(c, "<text class=\"bar-label\"", "</text>"), protocols) << id;
        std::vector<std::string> widths = dom_attributes(c, "rect", "width");
        ASSERT_EQ(widths.size(), 3u) << id;
        // the largest value has the full length, the others are shorter
        std::vector<double> w;
        for (const std::string &s : widths) w.push_back(std::stod(s));
        if (std::string(id) == "bytes") {
            EXPECT_EQ(w[0], 480.0);
            EXPECT_GT(w[0], w[1]);
            EXPECT_GT(w[1], w[2]);
        } else {   // 5, 3 and 1 flows
            EXPECT_EQ(w[0], 480.0);
            EXPECT_EQ(w[1], 288.0);
            EXPECT_EQ(w[2], 96.0);
        }
    }
    EXPECT_EQ(texts(chart(dom, "flows"), "<text class=\"bar-text\"", "</text>"),
              (std::vector<std::string>{"5 flows (55.56%)", "3 flows (33.33%)", "1 flow (11.11%)"}));
    std::string stray = chart(dom, "no-flow");
    EXPECT_EQ(texts(stray, "<text class=\"bar-label\"", "</text>"),
              (std::vector<std::string>{"TCP packet that may not start a flow"}));
    EXPECT_EQ(texts(stray, "<text class=\"bar-text\"", "</text>"), (std::vector<std::string>{"2 packets"}));

    // the protocol table counts the SNMP flow that Skype also accepts
    EXPECT_NE(dom.find("<td>SNMP</td><td align=\"right\">1</td><td align=\"right\">1</td><td align=\"right\">62</td>"
                       "<td align=\"right\">"),
              std::string::npos);
    EXPECT_NE(dom.find("<tr class=\"total\"><td>total</td><td align=\"right\">9</td>"), std::string::npos);

    // a row per flow, the largest first: the third HTTP connection
    std::vector<std::string> rows = texts(dom, "<tr class=\"flow\"", "</tr>");
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].rfind("<td>1</td><td>HTTP</td><td>tcp</td><td>10.0.0.1:40002</td><td>192.0.2.80:80</td>", 0),
              0u)
        << rows[0];
    EXPECT_NE(rows[8].find("<td>SNMP</td><td>udp</td><td>10.0.0.3:40000</td><td>192.0.2.9:161</td>"),
              std::string::npos)
        << rows[8];

    std::string shots = binary_dir() + "/screenshots";
    mkdir(shots.c_str(), 0777);
    EXPECT_TRUE(chromium_screenshot(chromium, page, shots + "/bastion.png", 1000, 1300, &why)) << why;
}

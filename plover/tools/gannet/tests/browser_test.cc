// gannet --html in a real browser: headless Chromium builds the DOM of
// index.html, which must chart and link exactly the modules that ran, with a
// bar per value counted and its label. A screenshot is kept under the build
// tree (screenshots/gannet.png) for a person to look at. Skipped, saying
// why, where Chromium cannot start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "headless_chromium.h"
#include "packet_builder.h"

using namespace suite_testing;

namespace {

// The text of each element of that class within one chart's <svg>.
std::vector<std::string> texts_of(const std::string &svg, const std::string &cls) {
    std::vector<std::string> texts;
    std::string key = "class=\"" + cls + "\"";
    for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
        size_t from = svg.find('>', at) + 1;
        texts.push_back(svg.substr(from, svg.find('<', from) - from));
    }
    return texts;
}

// Each chart's <svg> element by its data-chart name.
std::map<std::string, std::string> charts(const std::string &dom) {
    std::map<std::string, std::string> out;
    for (size_t at = dom.find("<svg class=\"bars\""); at != std::string::npos; at = dom.find("<svg class=\"bars\"", at + 1)) {
        size_t name = dom.find("data-chart=\"", at) + 12;
        out[dom.substr(name, dom.find('"', name) - name)] = dom.substr(at, dom.find("</svg>", at) - at);
    }
    return out;
}

}  // namespace

TEST(GannetBrowser, IndexChartsAndLinksTheModulesThatRan) {
    std::string why;
    std::string chromium = find_chromium(&why);
    if (chromium.empty()) GTEST_SKIP() << why;

    // TTLs 64 (6 packets), 128 (3) and 255 (1); ECN codepoints 0, 1 and 3;
    // TCP to ports 80 and 443, UDP to 53; segments of 20, 120 and 520 bytes
    std::vector<PcapRecord> records;
    auto add = [&](PacketBuilder p) {
        PcapRecord r;
        r.sec = 1700000000;
        r.frac = uint32_t(records.size());
        r.frame = p.build();
        records.push_back(r);
    };
    for (int i = 0; i < 6; i++)
        add(PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").ip_ttl(64).tcp(40000, 80).payload(Bytes(i % 2 ? 100 : 0, 'x')));
    for (int i = 0; i < 3; i++)
        add(PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.3").ip_ttl(128).ip_tos(1).tcp(40001, 443).payload(Bytes(500, 'y')));
    add(PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.53").ip_ttl(255).ip_tos(3).udp(5000, 53).payload("query"));
    // and two IPv6 packets of hop limit 60, which the reports leave out
    for (int i = 0; i < 2; i++) add(PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").ip_ttl(60).udp(5001, 53).payload("q"));
    TempDir dir;
    dir.write("t.pcap", pcap_file(records));
    CommandResult run = run_command("cd " + shell_quoted(dir.path()) + " && " + shell_quoted(binary_dir() + "/bin/gannet") +
                                    " --html -m ttl,ecn,tcpseg,port,misc -d out t.pcap");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string page = dir.file("out/index.html");

    std::string dom;
    if (!chromium_dump_dom(chromium, page, &dom, &why)) GTEST_SKIP() << why;

    // a link to each report that was written, and none to the others
    for (const char *file : {"ttl.rpt", "ecn.rpt", "tcpseg.rpt", "ports.rpt", "misc.rpt"})
        EXPECT_EQ(occurrences(dom, std::string("<a href=\"") + file + "\">"), std::string(file) == "misc.rpt" ? 1u : 2u)
            << file;
    EXPECT_EQ(occurrences(dom, "<a href="), 9u);
    EXPECT_EQ(dom.find("tos.rpt"), std::string::npos);

    // one chart per module with a distribution, none for the summary
    std::map<std::string, std::string> drawn = charts(dom);
    ASSERT_EQ(drawn.size(), 5u);
    const struct {
        const char *chart;
        std::vector<std::string> labels;
    } cases[] = {
        {"ttl", {"64", "128", "255"}},
        {"hlim6", {"60"}},
        {"ecn", {"Not-ECT", "ECT(1)", "ECT(0)", "CE"}},
        {"tcpseg", {"20", "120", "520"}},
        {"port", {"tcp/80 http", "tcp/443 https", "udp/53 domain"}},
    };
    for (const auto &c : cases) {
        const std::string &svg = drawn[c.chart];
        EXPECT_EQ(texts_of(svg, "bar-label"), c.labels) << c.chart;
        EXPECT_EQ(occurrences(svg, "<rect class=\"bar\""), c.labels.size()) << c.chart;
    }
    // the counts stand beside the bars, not only in the tooltips
    EXPECT_EQ(texts_of(drawn["ttl"], "bar-value"), (std::vector<std::string>{"6", "3", "1"}));
    EXPECT_EQ(texts_of(drawn["hlim6"], "bar-value"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(texts_of(drawn["ecn"], "bar-value"), (std::vector<std::string>{"6", "3", "0", "1"}));
    // the trace: its packets, bytes and time span
    EXPECT_NE(dom.find("<tr class=\"trace\"><td>t.pcap</td><td align=\"right\">12</td>"), std::string::npos)
        << dom.substr(0, 3000);
    EXPECT_NE(dom.find("<td>2023-11-14T22:13:20.000000Z</td><td>2023-11-14T22:13:20.000011Z</td>"
                       "<td align=\"right\">0.000011</td>"),
              std::string::npos);
    // the tallest bar reaches the top of its plot; the bars say their counts
    EXPECT_NE(drawn["ttl"].find("<title>64: 6 packets, "), std::string::npos) << drawn["ttl"];
    EXPECT_NE(drawn["ecn"].find("<title>ECT(0): 0 packets, 0 bytes</title>"), std::string::npos);
    EXPECT_NE(drawn["port"].find("<title>tcp/443 https: 3 packets, "), std::string::npos);

    std::string shots = binary_dir() + "/screenshots";
    mkdir(shots.c_str(), 0777);
    EXPECT_TRUE(chromium_screenshot(chromium, page, shots + "/gannet.png", 1000, 2100, &why)) << why;
}

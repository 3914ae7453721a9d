// tallow -o html in a real browser: headless Chromium builds the page's DOM
// and draws it. The DOM must hold the chart as it was meant (a line per
// filter and the total in both plots, a point per interval, ISO 8601 times)
// and no element that a trace's name or a filter could have brought in. A
// screenshot is kept under the build tree (screenshots/tallow.png) for a
// person to look at. Skipped, saying why, where Chromium cannot start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "headless_chromium.h"
#include "packet_builder.h"

using namespace suite_testing;

TEST(TallowBrowser, ChartOfFiltersAndAHostileName) {
    std::string why;
    std::string chromium = find_chromium(&why);
    if (chromium.empty()) GTEST_SKIP() << why;

    // two minutes of traffic from 2023-11-14T22:13:20Z, one interval a second:
    // TCP and UDP of changing sizes
    std::vector<PcapRecord> records;
    const uint32_t t0 = 1700000000;
    for (uint32_t s = 0; s < 120; s++) {
        for (uint32_t k = 0; k <= s % 7; k++) {
            PcapRecord r;
            r.sec = t0 + s;
            r.frac = k * 1000;
            PacketBuilder p = PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2");
            if (k % 2)
                p.udp(5000, 53).payload(Bytes(10 + s, 'q'));
            else
                p.tcp(40000, 80).payload(Bytes(k * 100, 'x'));
            r.frame = p.build();
            records.push_back(r);
        }
    }
    TempDir dir;
    // a trace named to break out of an attribute and bring markup of its own
    const std::string hostile = "a\"><img src=x onerror=alert(1)><script>alert(2)<!--.pcap";
    dir.write(hostile, pcap_file(records));
    std::string page = dir.file("tallow.html");
    CommandResult run = run_command("cd " + shell_quoted(dir.path()) + " && " +
                                    shell_quoted(binary_dir() + "/bin/tallow") +
                                    " -i 1 -o html -f 'len < 100' -f 'tcp && len >= 60' " + shell_quoted(hostile) +
                                    " >tallow.html");
    ASSERT_EQ(run.status, 0) << run.err;

    std::string dom;
    if (!chromium_dump_dom(chromium, page, &dom, &why)) GTEST_SKIP() << why;

    // nothing was injected: the only elements are the page's own
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_NE(dom.find("<h1>a\"&gt;&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;alert(2)&lt;!--.pcap</h1>"),
              std::string::npos)
        << dom.substr(0, 2000);

    // the chart sits between the heading and the table
    size_t svg = dom.find("<svg"), table = dom.find("<table");
    ASSERT_NE(svg, std::string::npos);
    EXPECT_LT(dom.find("</h1>"), svg);
    EXPECT_LT(svg, table);
    EXPECT_EQ(occurrences(dom, "<tr class=\"even\">") + occurrences(dom, "<tr class=\"odd\">"), 120u);

    // three lines (the total and each filter) in each of the two plots, a
    // point per interval each
    std::vector<std::string> points = dom_attributes(dom, "polyline", "points");
    ASSERT_EQ(points.size(), 6u);
    for (const std::string &p : points) EXPECT_EQ(occurrences(p, ","), 120u) << p.substr(0, 200);
    EXPECT_EQ(dom_attributes(dom, "g", "data-chart"), (std::vector<std::string>{"packets", "bytes"}));

    // the legend names each line and its totals, escaped
    EXPECT_EQ(occurrences(dom, "class=\"legend-entry\""), 3u);
    EXPECT_NE(dom.find("<tspan class=\"legend-name\">total</tspan>: " ), std::string::npos);
    EXPECT_NE(dom.find("<tspan class=\"legend-name\">len &lt; 100</tspan>: "), std::string::npos);
    EXPECT_NE(dom.find("<tspan class=\"legend-name\">tcp &amp;&amp; len &gt;= 60</tspan>: "), std::string::npos);
    // the time axis: ISO 8601 UTC over the two minutes
    EXPECT_NE(dom.find(">2023-11-14T22:14:00Z</text>"), std::string::npos);
    EXPECT_NE(dom.find(">2023-11-14T22:15:00Z</text>"), std::string::npos);

    // the chart is as wide as the page
    EXPECT_EQ(dom_attributes(dom, "svg", "width"), (std::vector<std::string>{"100%"}));

    std::string shots = binary_dir() + "/screenshots";
    mkdir(shots.c_str(), 0777);
    EXPECT_TRUE(chromium_screenshot(chromium, page, shots + "/tallow.png", 1000, 1100, &why)) << why;

    // a logarithmic axis, bits per second and ISO times in the table
    run = run_command("cd " + shell_quoted(dir.path()) + " && " + shell_quoted(binary_dir() + "/bin/tallow") +
                      " -i 1 -o html --log --unit bps --time iso -f 'len < 100' " + shell_quoted(hostile) +
                      " >tallow.html");
    ASSERT_EQ(run.status, 0) << run.err;
    if (!chromium_dump_dom(chromium, page, &dom, &why)) GTEST_SKIP() << why;
    EXPECT_NE(dom.find(">Bits per second</text>"), std::string::npos);
    EXPECT_NE(dom.find("<td>2023-11-14T22:13:20.000Z</td>"), std::string::npos);
    points = dom_attributes(dom, "polyline", "points");
    ASSERT_EQ(points.size(), 4u);
    for (const std::string &p : points) EXPECT_EQ(occurrences(p, ","), 120u) << p.substr(0, 200);
    EXPECT_TRUE(chromium_screenshot(chromium, page, shots + "/tallow-log.png", 1000, 1100, &why)) << why;
}

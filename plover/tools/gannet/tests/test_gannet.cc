// Unit tests of gannet's pieces that the golden cases reach only partly: the
// duration and date texts, the SYN option classes, the flow set, reports
// that cannot be written, and a run stopped by a signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "flowset.h"
#include "gannet.h"
#include "index_html.h"
#include "packet_builder.h"
#include "report_internal.h"
#include "stopped_run.h"

using namespace suite_testing;

TEST(GannetSummary, DurationText) {
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0 seconds"},
        {3661.5, "1 hours, 1 minutes, 1.5000 seconds"},
        {7200, "2 hours"},
        {2 * 86400 + 3 * 3600 + 4 * 60 + 5.25, "2 days, 3 hours, 4 minutes, 5.2500 seconds"},
        {86400, "1 days"},
        {86400 + 5, "1 days, 5.0000 seconds"},
        {86400 + 120, "1 days, 2 minutes"},
        {59.5, "59.5000 seconds"},
        {0.00001, "0.0000 seconds"},
        {-5, ""},
        {NAN, ""},
        // far beyond an int of days: still whole days, no overflow
        {86400.0 * 1e12, "1000000000000 days"},
    };
    for (const auto &c : cases) EXPECT_STREQ(duration(c.seconds), c.text) << c.seconds;
    std::string huge = duration(1e300);
    EXPECT_EQ(huge.substr(huge.size() - 5), " days");
}

TEST(GannetSummary, DateText) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(ts_to_date(0), "Thu Jan  1 00:00:00 1970");
    EXPECT_STREQ(ts_to_date(1700000000.9), "Tue Nov 14 22:13:20 2023");   // whole seconds
    // no calendar text for such times: empty, not a crash
    EXPECT_STREQ(ts_to_date(1e300), "");
    EXPECT_STREQ(ts_to_date(NAN), "");
}

TEST(GannetSynOptions, ClassesOfEveryCombination) {
    using C = uint64_t opt_counter::*;
    const C no = &opt_counter::no_options, m = &opt_counter::mss_only, t = &opt_counter::ts_only,
            ms = &opt_counter::ms, mw = &opt_counter::mw, msw = &opt_counter::msw, mt = &opt_counter::mt,
            all = &opt_counter::all_four, st = &opt_counter::ts_and_sack, wt = &opt_counter::wt,
            mst = &opt_counter::tms, swt = &opt_counter::tws, mwt = &opt_counter::tmw,
            tao = &opt_counter::ts_and_another, ttcp = &opt_counter::ttcp, other = &opt_counter::other;
    const C every[] = {no, m, t, ms, mw, msw, mt, all, st, wt, mst, swt, mwt, tao, ttcp, other};
    const struct {
        const char *what;
        tcp_opts opts;   // mss, sack, winscale, ts, ttcp, other
        std::vector<C> raised;
    } cases[] = {
        {"nothing", {false, false, false, false, false, false}, {no}},
        {"M", {true, false, false, false, false, false}, {m}},
        {"T", {false, false, false, true, false, false}, {t}},
        {"M S", {true, true, false, false, false, false}, {ms}},
        {"M W", {true, false, true, false, false, false}, {mw}},
        {"M S W", {true, true, true, false, false, false}, {msw}},
        {"M T", {true, false, false, true, false, false}, {mt, tao}},
        {"S T", {false, true, false, true, false, false}, {st, tao}},
        {"W T", {false, false, true, true, false, false}, {wt, tao}},
        {"M S T", {true, true, false, true, false, false}, {mst, tao}},
        {"M W T", {true, false, true, true, false, false}, {mwt, tao}},
        {"S W T", {false, true, true, true, false, false}, {swt, tao}},
        {"M S W T", {true, true, true, true, false, false}, {all, tao}},
        {"S", {false, true, false, false, false, false}, {}},
        {"W", {false, false, true, false, false, false}, {}},
        {"S W", {false, true, true, false, false, false}, {}},
        // T/TCP or unknown options take away the plain classes only
        {"T/TCP", {false, false, false, false, true, false}, {ttcp}},
        {"other", {false, false, false, false, false, true}, {other}},
        {"M other", {true, false, false, false, false, true}, {other}},
        {"T T/TCP", {false, false, false, true, true, false}, {ttcp}},
        {"M S T/TCP other", {true, true, false, false, true, true}, {ms, ttcp, other}},
        {"M S W T other", {true, true, true, true, false, true}, {all, tao, other}},
    };
    for (const auto &c : cases) {
        opt_counter counts{};
        classify_packet(c.opts, &counts);
        classify_packet(c.opts, &counts);
        for (C field : every) {
            bool raised = std::find(c.raised.begin(), c.raised.end(), field) != c.raised.end();
            EXPECT_EQ(counts.*field, raised ? 2u : 0u) << c.what << ", counter " << (&field - every);
        }
    }
}

TEST(GannetFlowSet, FindsEqualTuplesOnly) {
    gannet::FlowSet set(12345);
    const fivetuple_t a{0x0100000a, 0x0200000a, 40000, 80, 0};
    EXPECT_TRUE(set.insert(a));
    EXPECT_FALSE(set.insert(a));
    // each field on its own makes another tuple; the reverse is another too
    fivetuple_t b = a;
    b.ipa++;
    fivetuple_t c = a;
    c.ipb++;
    fivetuple_t d = a;
    d.porta++;
    fivetuple_t e = a;
    e.portb++;
    fivetuple_t f = a;
    f.prot = 6;
    const fivetuple_t reverse{a.ipb, a.ipa, a.portb, a.porta, 0};
    const fivetuple_t zero{0, 0, 0, 0, 0};
    for (const fivetuple_t &t : {b, c, d, e, f, reverse, zero}) EXPECT_TRUE(set.insert(t));
    for (const fivetuple_t &t : {a, b, c, d, e, f, reverse, zero}) {
        EXPECT_TRUE(set.contains(t));
        EXPECT_FALSE(set.insert(t));
    }
    EXPECT_EQ(set.size(), 8u);
}

TEST(GannetFlowSet, OrderOfTuples) {
    const fivetuple_t base{5, 5, 5, 5, 0};
    EXPECT_EQ(flowset_cmp(base, base), 0);
    // porta outranks portb outranks ipa outranks ipb outranks prot
    const fivetuple_t smaller[] = {{9, 9, 4, 9, 9}, {9, 9, 5, 4, 9}, {4, 9, 5, 5, 9}, {5, 4, 5, 5, 9}, {5, 5, 5, 5, 0}};
    const fivetuple_t larger[] = {{0, 0, 6, 0, 0}, {0, 0, 5, 6, 0}, {6, 0, 5, 5, 0}, {5, 6, 5, 5, 0}, {5, 5, 5, 5, 1}};
    for (const auto &s : smaller) EXPECT_LT(flowset_cmp(s, larger[&s - smaller]), 0);
    for (const auto &s : smaller) EXPECT_GT(flowset_cmp(larger[&s - smaller], s), 0);
    // unsigned: the top bit makes a larger address, not a negative one
    EXPECT_LT(flowset_cmp({1, 0, 0, 0, 0}, {0x80000000u, 0, 0, 0, 0}), 0);
}

// The set must hold ten million distinct tuples (a large trace's worth) and
// still tell each of them from a new one.
TEST(GannetFlowSet, TenMillionTuples) {
    gannet::FlowSet set(7);
    const uint64_t n = 10000000;
    // tuples alike in all but a few bits, as one busy host's are
    auto tuple = [](uint64_t i) {
        return fivetuple_t{0x0100000a, uint32_t(0x0000000a | (i >> 16) << 8), uint16_t(i), 443, 0};
    };
    // in batches, as the flow report feeds them, each batch holding one
    // tuple twice and the first tuple of the batch before
    std::vector<fivetuple_t> batch;
    uint64_t added = 0;
    for (uint64_t i = 0; i < n; i += 50) {
        batch.clear();
        for (uint64_t k = i; k < i + 50 && k < n; k++) batch.push_back(tuple(k));
        batch.push_back(tuple(i));
        if (i) batch.push_back(tuple(i - 50));
        added += set.insert_batch(batch.data(), batch.size());
    }
    EXPECT_EQ(added, n);
    EXPECT_EQ(set.size(), n);
    EXPECT_GE(set.capacity(), n);
    std::mt19937_64 rng(1);
    for (int k = 0; k < 100000; k++) ASSERT_FALSE(set.insert(tuple(rng() % n)));
    for (uint64_t i = n; i < n + 1000; i++) ASSERT_FALSE(set.contains(tuple(i)));
}

namespace {

std::string gannet_program() { return binary_dir() + "/bin/gannet"; }
std::string sample(const char *name) { return source_dir() + "/samples/" + name; }

}  // namespace

// A report that cannot be created or written is said on standard error,
// naming it, and fails the run; the other reports are still written.
TEST(GannetReportFiles, UnwritableReports) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tos.rpt").c_str(), 0755), 0);
    CommandResult r = run_command("cd '" + dir.path() + "' && '" + gannet_program() + "' -m tos,flow,ttl '" +
                                  sample("http.pcap") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gannet: cannot write tos.rpt: Is a directory\n");
    EXPECT_GT(read_file(dir.file("ttl.rpt")).size(), 100u);
    EXPECT_EQ(read_file(dir.file("flows.rpt")).size(), 9u);
}

// A link planted under a report's name is replaced by the report; what it
// points at is left alone.
TEST(GannetReportFiles, LinksAreNotWrittenThrough) {
    TempDir dir;
    write_file(dir.file("precious"), Bytes{'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink("precious", dir.file("flows.rpt").c_str()), 0);
    CommandResult r = run_command("cd '" + dir.path() + "' && '" + gannet_program() + "' -m flow '" +
                                  sample("http.pcap") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("precious")), (Bytes{'k', 'e', 'e', 'p'}));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("flows.rpt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    Bytes flows = read_file(dir.file("flows.rpt"));
    EXPECT_EQ(std::string(flows.begin(), flows.end()), "Flows: 8\n");
}

// A report larger than a stdio buffer that runs out of room part-way (here
// a file size limit) is named with the real cause, and no part of it is left.
TEST(GannetReportFiles, FullDiskNamesTheCause) {
    TempDir dir;
    std::vector<PcapRecord> records;
    for (uint16_t port = 1; port <= 300; port++) {
        PcapRecord rec;
        rec.sec = 1000;
        rec.frame = PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(40000, port).build();
        records.push_back(rec);
    }
    write_file(dir.file("ports.pcap"), pcap_file(records));
    // 8 blocks of 512 bytes for sh's ulimit: the report needs more
    CommandResult r = run_command("cd '" + dir.path() + "' && trap '' XFSZ && ulimit -f 8 && '" + gannet_program() +
                                  "' -m port ports.pcap");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gannet: cannot write ports.rpt: File too large\n");
    CommandResult left = run_command("ls -A '" + dir.path() + "'");
    EXPECT_EQ(left.out, "ports.pcap\n");
}

// A folder that takes no files is said once, before any trace is read.
TEST(GannetReportFiles, UnwritableFolder) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
    // root writes anywhere: it runs gannet without the capabilities that let
    // it, still as root, so that the build's folders stay within its reach
    // whatever the folders above them allow
    const char *caps = "-dac_override,-dac_read_search,-fowner";
    std::string as_user =
        geteuid() == 0 ? std::string("setpriv --bounding-set ") + caps + " --inh-caps " + caps + " " : "";
    if (!as_user.empty()) {
        CommandResult probe = run_command(as_user + "true");
        if (probe.status != 0) GTEST_SKIP() << "root cannot give up writing anywhere: " << probe.err;
    }
    write_file(dir.file("http.pcap"), read_file(sample("http.pcap")));
    CommandResult r = run_command("cd '" + dir.path() + "' && " + as_user + "'" + gannet_program() +
                                  "' -d ro http.pcap");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gannet: cannot write the reports into 'ro': Permission denied\n");
}

// Reports go to -d's folder, made with its parents; trace names stay
// relative to where the program started.
TEST(GannetReportFiles, DirectoryOption) {
    TempDir dir;
    write_file(dir.file("http.pcap"), read_file(sample("http.pcap")));
    CommandResult r = run_command("cd '" + dir.path() + "' && '" + gannet_program() + "' -d a/b/c -m flow http.pcap");
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes flows = read_file(dir.file("a/b/c/flows.rpt"));
    EXPECT_EQ(std::string(flows.begin(), flows.end()), "Flows: 8\n");
    EXPECT_NE(access(dir.file("flows.rpt").c_str(), F_OK), 0);
    // an existing folder is fine
    r = run_command("cd '" + dir.path() + "' && '" + gannet_program() + "' -d a/b -m flow http.pcap");
    EXPECT_EQ(r.status, 0) << r.err;
}

// The modules called directly, as a driver other than gannet would call them,
// reusing one packet object: every call sees the packet as it is now.
TEST(GannetModules, CalledWithoutTheDriver) {
    TempDir dir;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    plover_packet_t *p = trace_create_packet();
    const Bytes frames[] = {
        PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").ip_ttl(7).udp(1000, 53).build(),
        PacketBuilder().eth().ipv4("10.0.0.2", "10.0.0.1").ip_ttl(9).udp(53, 1000).build(),
        PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").udp(1000, 53).build(),
    };
    for (const Bytes &f : frames) {
        trace_construct_packet(p, TRACE_TYPE_ETH, f.data(), uint16_t(f.size()));
        ttl_per_packet(p);
        flow_per_packet(p);
    }
    trace_destroy_packet(p);
    ttl_report();
    flow_report();
    Bytes ttl = read_file(dir.file("ttl.rpt")), flows = read_file(dir.file("flows.rpt"));
    EXPECT_EQ(std::string(flows.begin(), flows.end()), "Flows: 2\n");
    EXPECT_EQ(std::string(ttl.begin(), ttl.end()),
              "TTL         \t DIRECTION\t           BYTES          PACKETS\n"
              "           7:\t  Outbound\t               0                0\n"
              "            \t   Inbound\t               0                0\n"
              "            \t   Unknown\t              42                1\n"
              "           9:\t  Outbound\t               0                0\n"
              "            \t   Inbound\t               0                0\n"
              "            \t   Unknown\t              42                1\n");
    ASSERT_EQ(chdir(here), 0);
}

TEST(GannetOptions, HelpAndVersion) {
    const struct {
        const char *arg;
        std::string out_start;
    } cases[] = {{"--help", "Usage: gannet "}, {"-h", "Usage: gannet "}, {"--version", "gannet " SUITE_VERSION "\n"}};
    for (const auto &c : cases) {
        CommandResult r = run_command("'" + gannet_program() + "' " + c.arg);
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.arg << ": " << r.out;
        EXPECT_EQ(r.err, "") << c.arg;
    }
}

namespace {

// Every report of a folder by name.
std::map<std::string, std::string> reports_in(const std::string &dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        Bytes b = read_file(e.path());
        out[e.path().filename()] = std::string(b.begin(), b.end());
    }
    return out;
}

}  // namespace

// Ctrl-C or SIGTERM part way through a trace: the reading stops after the
// packet in hand, every report is written for what was read and the status
// says the trace was cut short. The trace is larger than a reading window,
// so part of it has been counted when the signal comes.
TEST(GannetStop, ASignalWritesTheReportsOfWhatWasRead) {
    std::vector<PcapRecord> records;
    for (uint32_t i = 0; i < 2400; i++) {
        PcapRecord rec;
        rec.sec = 1000 + i;
        PacketBuilder b;
        b.eth().ipv4(i % 2 ? "10.0.0.2" : "10.0.0.1", i % 2 ? "10.0.0.1" : "10.0.0.2").ip_ttl(uint8_t(i));
        b = i % 3 ? b.tcp(uint16_t(1000 + i), 80) : b.udp(uint16_t(2000 + i), 53);
        rec.frame = b.payload(std::string(900 + i % 100, 'x')).build();
        records.push_back(rec);
    }
    Bytes all = pcap_file(records);
    Bytes before(all.begin(), all.begin() + long(all.size() * 2 / 3)), after(all.begin() + long(before.size()), all.end());

    TempDir dir;
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::string out = "out" + std::to_string(sig), fifo = dir.file("fifo" + std::to_string(sig));
        StoppedRun r = run_stopped({gannet_program(), "-d", out, fifo}, dir.path(), fifo, before, after, sig);
        ASSERT_TRUE(r.signalled) << r.err;
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(r.err, "");
        std::map<std::string, std::string> reports = reports_in(dir.file(out));
        ASSERT_EQ(reports.size(), 13u);
        // the reports are those of the packets read, a part of the trace
        size_t at = reports["misc.rpt"].find("Total Packets: ");
        ASSERT_NE(at, std::string::npos) << reports["misc.rpt"];
        size_t read = std::stoul(reports["misc.rpt"].substr(at + 15));
        EXPECT_GE(read, 1u);
        EXPECT_LT(read, records.size());
        std::string prefix = "read" + std::to_string(sig);
        write_file(dir.file(prefix + ".pcap"), pcap_file({records.begin(), records.begin() + long(read)}));
        CommandResult whole = run_command("cd '" + dir.path() + "' && '" + gannet_program() + "' -d " + prefix +
                                          " " + prefix + ".pcap");
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(reports, reports_in(dir.file(prefix)));
    }
}

// A live capture is ended by Ctrl-C as a matter of course: the reports are
// written and the status is 0. Capturing takes the right to (root, say).
TEST(GannetStop, ASignalEndsALiveCaptureWithSuccess) {
    TempDir dir;
    StoppedRun r = run_live_stopped({gannet_program(), "-d", "out", "-m", "misc,protocol", "pcapint:lo"}, dir.path(),
                                    SIGINT);
    if (!r.signalled && r.status == 1) GTEST_SKIP() << "no live capture here: " << r.err;
    ASSERT_TRUE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> reports = reports_in(dir.file("out"));
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_NE(reports["misc.rpt"].find("Total Packets: "), std::string::npos) << reports["misc.rpt"];
}

// The bar charts of index.html: a bar per value however many, a label for at
// most 32 of them, every label escaped, and an empty chart that says so.
TEST(GannetIndex, BarCharts) {
    std::vector<gannet::bar> bars;
    for (int i = 0; i < 100; i++) bars.push_back({std::to_string(i), uint64_t(i), uint64_t(i) * 10});
    bars[7].label = "<b>\"x\" & y</b>";
    std::string svg = gannet::bar_chart_svg("many", "A <caption>", bars);
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("<rect class=\"bar\""), 100u);
    EXPECT_EQ(count("class=\"bar-label\""), 25u);   // every 4th
    // every bar's count beside it, read upwards on bars this narrow
    EXPECT_EQ(count("class=\"bar-value\""), 100u);
    EXPECT_NE(svg.find("transform=\"rotate(-90 ") , std::string::npos);
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_EQ(svg.find("<caption>"), std::string::npos);
    EXPECT_NE(svg.find("<title>&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;: 7 packets, 70 bytes</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>1: 1 packet, 10 bytes</title>"), std::string::npos);
    // the tallest bar, 99 packets, reaches the ceiling of 100 nearly
    EXPECT_NE(svg.find(">100</text>"), std::string::npos);

    std::string none = gannet::bar_chart_svg("none", "Nothing", {});
    EXPECT_NE(none.find("No packets counted."), std::string::npos);
    EXPECT_EQ(none.find("class=\"bar\""), std::string::npos);
}

// The example programs end to end: a small pcap written into a temporary
// folder, the built program run on it, its output and exit status compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "packet_builder.h"
#include "stopped_run.h"

using namespace suite_testing;

namespace {

std::string program(const std::string &name) { return binary_dir() + "/bin/" + name; }

std::string shell_quoted(const std::string &s) { return "'" + s + "'"; }

CommandResult run(const std::string &name, const std::string &args = "") {
    return run_command(shell_quoted(program(name)) + (args.empty() ? "" : " " + args));
}

PcapRecord record(uint32_t sec, const Bytes &frame, int64_t wire = -1) {
    PcapRecord r;
    r.sec = sec;
    r.frame = frame;
    r.wire_length = wire;
    return r;
}

Bytes tcp(uint16_t sport, uint16_t dport) {
    return PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").tcp(sport, dport).payload("x").build();
}

Bytes udp(uint16_t sport, uint16_t dport, const std::string &body) {
    return PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(sport, dport).payload(body).build();
}

const char *const counting[] = {"quoin", "plinth", "finial"};
const char *const all_programs[] = {"quoin", "lintel", "plinth", "finial"};

TEST(Tutorial, WithoutArgumentsPrintsTheUsageLine) {
    for (const char *name : all_programs) {
        CommandResult r = run(name);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "Usage: " + program(name) + " inputURI\n") << name;
    }
}

TEST(Tutorial, UnopenableTracesAreReportedWhenOpening) {
    TempDir dir;
    std::string garbage = dir.write("garbage.pcap", bytes_of("this is not a trace of any format at all"));
    const std::string uris[] = {dir.file("missing.pcap"), "pcapfile:" + dir.file("missing.pcap"), garbage};
    for (const char *name : all_programs) {
        for (const std::string &uri : uris) {
            CommandResult r = run(name, shell_quoted(uri));
            EXPECT_EQ(r.status, 1) << name << " " << uri;
            EXPECT_EQ(r.out, "") << name << " " << uri;
            EXPECT_EQ(r.err.rfind("Opening trace file: ", 0), 0u) << name << ": " << r.err;
            EXPECT_NE(r.err.find(uri), std::string::npos) << name << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

TEST(Tutorial, AReadErrorIsNotSuccess) {
    TempDir dir;
    Bytes file = pcap_file({record(1, tcp(1234, 80)), record(2, tcp(80, 1234))});
    file.resize(file.size() - 10);   // the last record cut short
    std::string path = dir.write("cut.pcap", file);
    for (const char *name : all_programs) {
        CommandResult r = run(name, shell_quoted(path));
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out.find("Packet Count"), std::string::npos) << name << ": " << r.out;
        EXPECT_EQ(r.err.rfind("Reading packets: ", 0), 0u) << name << ": " << r.err;
    }
}

TEST(Tutorial, AnEmptyTraceCountsNothing) {
    TempDir dir;
    std::string path = dir.write("empty.pcap", pcap_file({}));
    for (const char *name : counting) {
        CommandResult r = run(name, shell_quoted(path));
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, "Packet Count = 0\n") << name;
        EXPECT_EQ(r.err, "") << name;
    }
    CommandResult r = run("lintel", shell_quoted(path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Tutorial, QuoinCountsMplsWithAPayload) {
    TempDir dir;
    Bytes mpls = PacketBuilder().eth().mpls(100).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build();
    Bytes stacked = PacketBuilder().eth().mpls(100).mpls(200).ipv4("10.0.0.1", "10.0.0.2").tcp(1, 2).build();
    Bytes empty = mpls;
    empty.resize(14);   // an Ethernet header naming MPLS, nothing behind it
    Bytes tagged = PacketBuilder().eth().vlan(5).mpls(100).ipv4("10.0.0.1", "10.0.0.2").build();
    std::string path = dir.write("mpls.pcap", pcap_file({record(1, mpls), record(2, empty), record(3, tcp(1, 2)),
                                                         record(4, stacked), record(5, tagged)}));
    CommandResult r = run("quoin", shell_quoted(path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Packet Count = 2\n");
    EXPECT_EQ(r.err, "");
}

TEST(Tutorial, LintelPrintsWholeUdpHeadersOnly) {
    TempDir dir;
    Bytes a = udp(5000, 53, "abcd");
    Bytes b = udp(53, 5000, "");
    Bytes cut = udp(6000, 7000, "payload");
    cut.resize(14 + 20 + 7);   // seven bytes of the UDP header captured
    Bytes v6 = PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").udp(123, 456).payload("zz").build();
    std::string path = dir.write("udp.pcap", pcap_file({record(1, a), record(2, tcp(53, 53)), record(3, cut),
                                                        record(4, b), record(5, v6)}));
    auto checksum = [](const Bytes &f, size_t at) { return std::to_string(unsigned(f[at]) << 8 | f[at + 1]); };
    std::string expected = "UDP: source=5000 dest=53 len=12 checksum=" + checksum(a, 40) + "\n" +
                           "UDP: source=53 dest=5000 len=8 checksum=" + checksum(b, 40) + "\n" +
                           "UDP: source=123 dest=456 len=10 checksum=" + checksum(v6, 60) + "\n";
    CommandResult r = run("lintel", shell_quoted(path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST(Tutorial, PlinthAndFinialCountPort80Once) {
    TempDir dir;
    Bytes ports_cut = tcp(80, 80);
    ports_cut.resize(14 + 20 + 3);   // not even both ports captured
    Bytes header_cut = tcp(1234, 80);
    header_cut.resize(14 + 20 + 8);  // ports captured, the rest of the header not
    std::vector<PcapRecord> records = {
        record(1, tcp(1234, 80)), record(2, tcp(80, 1234)), record(3, tcp(80, 80)),   // both ports 80: once
        record(4, tcp(8080, 443)), record(5, udp(80, 80, "u")), record(6, ports_cut),
        record(7, PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").tcp(40000, 80).build()),
    };
    std::string path = dir.write("web.pcap", pcap_file(records));
    for (const char *name : {"plinth", "finial"}) {
        CommandResult r = run(name, shell_quoted(path));
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, "Packet Count = 4\n") << name;
        EXPECT_EQ(r.err, "") << name;
    }
    // finial reads the ports of a header whose first four bytes were
    // captured; plinth wants the whole fixed TCP header
    records.push_back(record(8, header_cut));
    path = dir.write("web2.pcap", pcap_file(records));
    EXPECT_EQ(run("finial", shell_quoted(path)).out, "Packet Count = 5\n");
    EXPECT_EQ(run("plinth", shell_quoted(path)).out, "Packet Count = 4\n");
}

TEST(Traceinfo, ListsFormatsOrSumsUpATrace) {
    CommandResult help = run("traceinfo");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("pcapfile"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("erf"), std::string::npos) << help.out;

    TempDir dir;
    PcapRecord late = record(3, udp(1, 2, "abc"), 1500);
    late.frac = 500000;
    std::string path = dir.write("t.pcap", pcap_file({record(1, tcp(1, 2)), record(2, udp(1, 2, "")), late}));
    CommandResult r = run("traceinfo", shell_quoted(path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 packets, " + std::to_string(55 + 42 + 1500) + " bytes, first 1.000000, last 3.500000\n");

    std::string empty = dir.write("e.pcap", pcap_file({}));
    EXPECT_EQ(run("traceinfo", shell_quoted(empty)).out, "0 packets, 0 bytes, first -, last -\n");
    // traceinfo is no example of the four: its messages carry its name
    CommandResult missing = run("traceinfo", shell_quoted(dir.file("none.pcap")));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "traceinfo: opening trace file: " + dir.file("none.pcap") + ": No such file or directory\n");
}

// An argument exactly --help or --version: what the program is, or its
// version, on standard output.
TEST(Tutorial, HelpAndVersion) {
    for (const char *name : {"quoin", "lintel", "plinth", "finial", "traceinfo"}) {
        const struct {
            const char *arg;
            std::string out_start;
        } cases[] = {{"--help", "Usage: " + std::string(name) + " "},
                     {"--version", std::string(name) + " " SUITE_VERSION "\n"}};
        for (const auto &c : cases) {
            CommandResult r = run(name, c.arg);
            EXPECT_EQ(r.status, 0) << name << " " << c.arg;
            EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << name << " " << c.arg << ": " << r.out;
            EXPECT_EQ(r.err, "") << name << " " << c.arg;
        }
    }
}

// Ctrl-C or SIGTERM part way through a trace: the reading stops after the
// packet in hand and the program ends as at the end of the trace, with its
// final line for what was read; the status says the trace was cut short.
// Every packet of each program's trace is one it counts (or prints), so the
// output tells how many were read; the trace is larger than a reading
// window, so part of it has been read when the signal comes.
TEST(Tutorial, ASignalEndsTheReadingWithTheFinalLine) {
    auto count_line = [](const std::string &out) {
        return out.rfind("Packet Count = ", 0) == 0 ? std::stoul(out.substr(15)) : 0ul;
    };
    const struct {
        const char *name;
        Bytes frame;
        std::function<size_t(const std::string &)> packets_read;
    } programs[] = {
        {"quoin", PacketBuilder().eth().mpls(100).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).payload(std::string(1000, 'm')).build(), count_line},
        {"plinth", PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").tcp(1234, 80).payload(std::string(1000, 'p')).build(), count_line},
        {"finial", PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").tcp(80, 1234).payload(std::string(1000, 'f')).build(), count_line},
        {"lintel", udp(5000, 53, std::string(1000, 'u')),
         [](const std::string &out) { return size_t(std::count(out.begin(), out.end(), '\n')); }},
        {"traceinfo", udp(1, 2, std::string(1000, 't')), [](const std::string &out) { return std::stoul(out); }},
    };
    TempDir dir;
    for (const auto &p : programs) {
        std::vector<PcapRecord> records;
        for (uint32_t i = 0; i < 2400; i++) records.push_back(record(1000 + i, p.frame));
        Bytes all = pcap_file(records);
        Bytes before(all.begin(), all.begin() + long(all.size() / 2)), after(all.begin() + long(before.size()), all.end());
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(sig));
            std::string fifo = dir.file(std::string(p.name) + std::to_string(sig));
            StoppedRun r = run_stopped({program(p.name), fifo}, dir.path(), fifo, before, after, sig);
            ASSERT_TRUE(r.signalled) << r.err;
            EXPECT_EQ(r.status, 128 + sig) << r.err;
            EXPECT_EQ(r.err, "");
            size_t read = p.packets_read(r.out);
            EXPECT_GE(read, 1u) << r.out;
            EXPECT_LT(read, records.size());
            std::string prefix = dir.write(std::string(p.name) + "-read.pcap",
                                           pcap_file({records.begin(), records.begin() + long(read)}));
            CommandResult whole = run(p.name, shell_quoted(prefix));
            ASSERT_EQ(whole.status, 0) << whole.err;
            EXPECT_EQ(r.out, whole.out);
        }
    }
}

// A live capture is ended by Ctrl-C as a matter of course: the final line is
// printed and the status is 0. Capturing takes the right to (root, say).
TEST(Tutorial, ASignalEndsALiveCaptureWithSuccess) {
    TempDir dir;
    StoppedRun r = run_live_stopped({program("traceinfo"), "pcapint:lo"}, dir.path(), SIGINT);
    if (!r.signalled && r.status == 1) GTEST_SKIP() << "no live capture here: " << r.err;
    ASSERT_TRUE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" packets, "), std::string::npos) << r.out;
}

}  // namespace

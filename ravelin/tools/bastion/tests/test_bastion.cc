// bastion end to end on small crafted traces: direction, ICMP messages that
// speak of other flows, connections picked up mid-stream, and the accounting
// of packets that belong to no flow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>

#include <sstream>
#include <string>
#include <vector>

#include "bastion_frames.h"
#include "packet_builder.h"
#include "pcapng_builder.h"

using namespace suite_testing;
using bastion_test::tcp;
using bastion_test::Output;
using bastion_test::output_of;
using bastion_test::udp;

namespace {

// A stopped run's lines as those of a run to the end: the flows it stopped
// say so in their end_reason.
std::string stopped_as_ended(std::string out) {
    for (size_t at; (at = out.find("\tstopped\t")) != std::string::npos;) out.replace(at, 9, "\tend_of_input\t");
    return out;
}

// Packets one second apart from t = 1000, unless times gives each its second.
Output run_bastion(const std::vector<PacketBuilder> &packets, const std::string &args,
                   const std::vector<uint32_t> &times = {}) {
    TempDir dir;
    std::vector<PcapRecord> records;
    uint32_t t = 1000;
    for (size_t i = 0; i < packets.size(); i++) {
        const PacketBuilder &p = packets[i];
        PcapRecord r;
        r.sec = i < times.size() ? times[i] : t++;
        r.frame = p.build();
        records.push_back(r);
    }
    std::string trace = dir.write("t.pcap", pcap_file(records));
    CommandResult r = run_command(binary_dir() + "/bin/bastion " + args + " " + trace);
    return output_of(r.status, r.out, r.err);
}

// field index by name in the header row
size_t col(const Output &o, const std::string &name) {
    for (size_t i = 0; i < o.rows[0].size(); i++)
        if (o.rows[0][i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

}  // namespace

TEST(Bastion, ClientIsTheSenderOfTheFirstPacketAndLocalDecidesDirection) {
    std::vector<PacketBuilder> pkts = {
        tcp("10.0.0.1", "192.0.2.1", 40000, 8080, 100, SYN),
        tcp("192.0.2.1", "10.0.0.1", 8080, 40000, 500, SYN | ACK),
        tcp("10.0.0.1", "192.0.2.1", 40000, 8080, 101, ACK | PSH, "GET / HTTP/1.1\r\n\r\n"),
        tcp("192.0.2.1", "10.0.0.1", 8080, 40000, 501, ACK | PSH, "HTTP/1.1 200 OK\r\n\r\n"),
    };
    for (const char *args : {"", "-l 10.0.0.0/8", "-l 192.0.2.0/24"}) {
        Output o = run_bastion(pkts, args);
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(o.rows.size(), 2u) << args;
        const auto &f = o.rows[1];
        EXPECT_EQ(f[col(o, "protocol")], "HTTP") << args;
        EXPECT_EQ(f[col(o, "client_ip")], "10.0.0.1") << args;
        EXPECT_EQ(f[col(o, "server_port")], "8080") << args;
        EXPECT_EQ(f[col(o, "client_packets")], "2") << args;
        EXPECT_EQ(f[col(o, "client_payload")], "0x47455420") << args;
        EXPECT_EQ(f[col(o, "server_payload")], "0x48545450") << args;
    }
}

TEST(Bastion, TimeExceededCountsAgainstItsFlowWithoutBecomingItsPayload) {
    PacketBuilder quoted;
    quoted.ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("q");
    PacketBuilder exceeded;
    exceeded.eth().ipv4("198.51.100.1", "10.0.0.1").icmp(11, 0).raw(quoted.build());
    Output o = run_bastion({udp("10.0.0.1", "192.0.2.1", 5000, 53, "abcd"), exceeded}, "-s");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.rows.size(), 2u);
    const auto &f = o.rows[1];
    EXPECT_EQ(f[col(o, "transport")], "17");
    EXPECT_EQ(std::stoi(f[col(o, "client_packets")]) + std::stoi(f[col(o, "server_packets")]), 2);
    EXPECT_EQ(f[col(o, "server_payload")], "0x00000000");
    EXPECT_NE(o.text.find("packets in flows: 2"), std::string::npos) << o.text;
}

TEST(Bastion, PacketsInNoFlowAreCountedByReason) {
    PacketBuilder arp;
    arp.eth().payload(Bytes(28, 0));
    PacketBuilder quoted;
    quoted.ipv4("11.0.0.1", "192.0.2.9").udp(5001, 53).payload("q");
    PacketBuilder unreachable;
    unreachable.eth().ipv4("192.0.2.9", "11.0.0.1").icmp(3, 3).raw(quoted.build());
    PacketBuilder no_ports;
    no_ports.eth().ipv4("11.0.0.1", "192.0.2.1").udp(0, 0).payload("x");
    std::vector<PacketBuilder> pkts = {
        arp, unreachable, no_ports,
        tcp("11.0.0.1", "192.0.2.1", 40001, 80, 7, ACK, "midstream"),   // its opening was not seen
        udp("192.168.1.1", "192.0.2.1", 6000, 53, "private"),
    };
    Output o = run_bastion(pkts, "-q -s");
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char *line : {"packets read: 5", "packets in flows: 1", "not IPv4 or IPv6: 1",
                             "ICMP error or time-exceeded message: 1", "TCP or UDP without ports: 1",
                             "TCP packet that may not start a flow: 1", "--anystart counts them"})
        EXPECT_NE(o.text.find(line), std::string::npos) << line << "\n" << o.text;

    Output any = run_bastion(pkts, "-q -s --anystart --ignore-rfc1918");
    for (const char *line : {"packets in flows: 1", "TCP packet that may not start a flow",
                             "private address (--ignore-rfc1918): 1"}) {
        bool want = std::string(line).find("may not") == std::string::npos;
        EXPECT_EQ(any.text.find(line) != std::string::npos, want) << line << "\n" << any.text;
    }
}

TEST(Bastion, JsonKeepsNumbersAsNumbersAndListModulesIsInWalkOrder) {
    Output o = run_bastion({udp("10.0.0.1", "192.0.2.1", 5000, 53, "abcd")}, "-o json");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.text.find("\"transport\":17,"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("\"client_ip\":\"10.0.0.1\""), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("\"client_payload\":\"0x61626364\""), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("\"duration\":0.000000,\"transport_name\":\"udp\",\"community_id\":\"1:"),
              std::string::npos)
        << o.text;

    CommandResult list = run_command(binary_dir() + "/bin/bastion --list-modules");
    ASSERT_EQ(list.status, 0);
    std::istringstream in(list.out);
    std::string line, last_transport = "tcp";
    int last_priority = -1;
    size_t rows = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string transport, priority;
        std::getline(f, transport, '\t');
        std::getline(f, priority, '\t');
        if (transport != last_transport) {
            EXPECT_EQ(transport, "udp");
            last_transport = transport;
            last_priority = -1;
        }
        EXPECT_GE(std::stoi(priority), last_priority) << line;
        last_priority = std::stoi(priority);
        rows++;
    }
    EXPECT_GT(rows, 100u);
}

// The option table as bastion-cluster reads it: every option it lists is
// in --help under its letter, the list itself is not, and the driver learns
// which options are bastion's alone and which it passes on.
TEST(Bastion, ListOptionsIsTheTableThatHelpShows) {
    CommandResult list = run_command(binary_dir() + "/bin/bastion --list-options");
    CommandResult help = run_command(binary_dir() + "/bin/bastion --help");
    ASSERT_EQ(list.status, 0);
    ASSERT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("list-options"), std::string::npos);
    std::istringstream in(list.out);
    std::map<std::string, std::string> role;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string name, letter, kind, what;
        ASSERT_TRUE(std::getline(f, name, '\t') && std::getline(f, letter, '\t') && std::getline(f, kind, '\t') &&
                    std::getline(f, what))
            << line;
        const std::string shown = (letter == "-" ? "      --" : "  -" + letter + ", --") + name;
        EXPECT_NE(help.out.find("\n" + shown + (kind == "value" ? " " : "")), std::string::npos) << line;
        role[name] = kind + " " + what;
    }
    EXPECT_EQ(role.size(), 44u);
    for (const auto &[name, expect] : std::map<std::string, std::string>{{"local", "value output"},
                                                                         {"no-timewait", "flag output"},
                                                                         {"line-buffered", "flag output"},
                                                                         {"jobs", "value reading"},
                                                                         {"split-size", "value reading"},
                                                                         {"partition", "value stage"},
                                                                         {"ipfix-time", "value export"},
                                                                         {"ipfix-records", "value stage"},
                                                                         {"plan-ranges", "flag stage"},
                                                                         {"map-range", "value stage"},
                                                                         {"progress", "flag program"}})
        EXPECT_EQ(role[name], expect) << name;
    // with anything else it is an unknown option
    EXPECT_EQ(run_command(binary_dir() + "/bin/bastion --list-options -q x").status, 1);
}

TEST(Bastion, TheLastAckOfAClosedConnectionIsToldApartForFourMinutes) {
    // a connection closed at its second FIN; its last ACK comes after it ended
    auto closed = [](const char *client, uint16_t port) {
        return std::vector<PacketBuilder>{
            tcp(client, "192.0.2.1", port, 80, 1, SYN),       tcp("192.0.2.1", client, 80, port, 9, SYN | ACK),
            tcp(client, "192.0.2.1", port, 80, 2, FIN | ACK), tcp("192.0.2.1", client, 80, port, 10, FIN | ACK),
        };
    };
    std::vector<PacketBuilder> pkts;
    std::vector<uint32_t> times;
    auto at = [&](uint32_t t, const std::vector<PacketBuilder> &more) {
        for (const PacketBuilder &p : more) {
            pkts.push_back(p);
            times.push_back(t);
        }
    };
    at(1000, closed("10.0.0.1", 40000));
    at(1001, {tcp("10.0.0.1", "192.0.2.1", 40000, 80, 3, ACK)});      // within the hold: after close
    // more closes, later and later, so the closed connections' bookkeeping turns over
    at(1200, closed("10.0.0.2", 40000));
    at(1300, closed("10.0.0.3", 40000));
    at(1350, {tcp("10.0.0.2", "192.0.2.1", 40000, 80, 3, ACK)});      // 150 s after: after close
    at(1400, {tcp("10.0.0.3", "192.0.2.1", 40000, 80, 3, ACK)});      // 100 s after: after close
    at(1500, {tcp("10.0.0.1", "192.0.2.1", 40000, 80, 3, ACK)});      // 500 s after: not a start
    at(1500, closed("10.0.0.4", 40000));
    at(1600, {tcp("10.0.0.2", "192.0.2.1", 40000, 80, 3, ACK)});      // 400 s after: not a start
    at(1601, {tcp("10.0.0.4", "192.0.2.1", 40000, 80, 3, ACK)});      // after close
    Output o = run_bastion(pkts, "-q -s", times);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char *line : {"packets in flows: 16", "TCP packet after its connection closed: 4",
                             "TCP packet that may not start a flow: 2"})
        EXPECT_NE(o.text.find(line), std::string::npos) << line << "\n" << o.text;
}

namespace {

// Many flows of every kind, with pauses long enough for flows to time out
// midway, ICMP messages about flows of both IP versions, and packets that
// belong to no flow.
// With cooked, every frame has a Linux cooked header instead of Ethernet.
std::vector<PcapRecord> mixed_trace(bool cooked = false) {
    std::vector<PcapRecord> out;
    uint32_t t = 1000;
    auto add_frame = [&](const Bytes &frame, int64_t wire = -1) {
        PcapRecord r;
        r.sec = t;
        r.frac = uint32_t(out.size() % 1000000);
        r.frame = frame;
        r.wire_length = wire;
        out.push_back(r);
    };
    auto add = [&](PacketBuilder p, uint32_t step = 0) {
        t += step;
        Bytes frame = p.build();
        if (cooked && frame.size() >= 14) {
            PacketBuilder head;
            head.sll(0, 1, frame[12] << 8 | frame[13]);
            Bytes sll = head.build();
            sll.insert(sll.end(), frame.begin() + 14, frame.end());
            frame = sll;
        }
        add_frame(frame);
    };
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 60; i++) {
            std::string client = "10.0." + std::to_string(round) + "." + std::to_string(i + 1);
            std::string server = "192.0.2." + std::to_string(i % 7 + 1);
            const char *c = client.c_str(), *s = server.c_str();
            uint16_t port = uint16_t(40000 + i);
            add(tcp(c, s, port, 80, 1, SYN));
            add(tcp(s, c, 80, port, 9, SYN | ACK));
            add(tcp(c, s, port, 80, 2, ACK | PSH, "GET / HTTP/1.1\r\n\r\n"));
            add(udp(c, s, uint16_t(5000 + i), 53, "query"));
            if (i % 3 == 0) add(tcp(s, c, 80, port, 10, FIN | ACK));
            if (i % 3 == 0) add(tcp(c, s, port, 80, 20, FIN | ACK));
            if (i % 3 == 0) add(tcp(c, s, port, 80, 21, ACK));                     // after the close
            if (i % 5 == 1) add(tcp(s, c, 80, port, 10, RST));
            if (i % 4 == 2) add(tcp(c, "198.51.100.7", uint16_t(port + 1000), 443, 5, ACK, "mid"));   // no opening seen
            if (i % 6 == 3) {
                PacketBuilder quoted;
                quoted.ipv4(c, s).udp(uint16_t(5000 + i), 53).payload("q");
                PacketBuilder err;
                err.eth().ipv4(s, c).icmp(3, 3).raw(quoted.build());
                add(err);
            }
            if (i % 6 == 4) {
                PacketBuilder quoted;
                quoted.ipv4(c, s).tcp(port, 80, 3, 0, ACK);
                PacketBuilder exceeded;
                exceeded.eth().ipv4("203.0.113.1", c).icmp(11, 0).raw(quoted.build());
                add(exceeded);
            }
            if (i % 10 == 5) {
                PacketBuilder echo;
                echo.eth().ipv4(c, s).icmp(8, 0, uint32_t(i));
                add(echo);
                PacketBuilder tagged;
                tagged.eth().vlan(uint16_t(i)).ipv4(c, s).udp(7000, 7000).payload("vlan");
                add(tagged);
                PacketBuilder fragment;
                fragment.eth().ipv4(c, s).ip_fragment(1480, false).payload("tail of a fragment");
                add(fragment);
                PacketBuilder arp;
                arp.eth().payload(Bytes(28, 0));
                add(arp);
            }
            std::string c6 = "2001:db8::" + std::to_string(round * 100 + i + 1), s6 = "2001:db8:1::53";
            PacketBuilder q6;
            q6.eth().ipv6(c6, s6).udp(uint16_t(6000 + i), 53).payload("six");
            add(q6);
            if (i % 7 == 0) {
                PacketBuilder quoted;
                quoted.ipv6(c6, s6).udp(uint16_t(6000 + i), 53).payload("q");
                PacketBuilder err;
                err.eth().ipv6(s6, c6).icmp6(1, 4).raw(quoted.build());
                add(err);
            }
            if (i % 7 == 1) {
                PacketBuilder t6;
                t6.eth().ipv6(c6, s6).tcp(port, 22, 1, 0, SYN);
                add(t6);
            }
            add(udp("192.168.7.7", s, uint16_t(9000 + i), 161, "private"), i % 20 == 0 ? 1 : 0);
            if (i % 15 == 7) {
                // headers with options, an IPv6 extension header, an offset field
                // below the fixed TCP header, and a frame cut short by the snapshot
                PacketBuilder opts;
                opts.eth().ipv4(c, s).ip_options(Bytes{1, 1, 1, 0}).tcp(port, 80, 30, 0, ACK | PSH);
                opts.tcp_options(Bytes{2, 4, 5, 0xb4, 1, 1, 4, 2}).payload("POST / HTTP/1.1\r\n");
                add(opts);
                PacketBuilder ext;
                ext.eth().ipv6(c6, s6).ipv6_ext(0).udp(uint16_t(6000 + i), 53).payload("hop");
                add(ext);
                Bytes odd = tcp(c, s, port, 80, 31, ACK, "data").build();
                odd[14 + 20 + 12] = 0x10;
                add_frame(odd);
                Bytes cut = tcp(s, c, 80, port, 11, ACK | PSH, "HTTP/1.1 200 OK").build();
                int64_t wire = int64_t(cut.size());
                cut.resize(14 + 20 + 22);
                add_frame(cut, wire);
            }
        }
        t += 300;   // long enough for the UDP and half-open flows to time out
    }
    // one packet from far in the future, then time goes on as before
    add(udp("10.9.9.9", "192.0.2.1", 1234, 123, "ntp"), 100000);
    t -= 100000;
    add(udp("10.9.9.8", "192.0.2.1", 1235, 123, "ntp"), 1);
    return out;
}

CommandResult bastion_on(const std::string &args, const std::string &files) {
    return run_command(binary_dir() + "/bin/bastion " + args + " " + files);
}

}  // namespace

TEST(Bastion, WorkerProcessesPrintWhatOneProcessPrints) {
    TempDir dir;
    std::vector<PcapRecord> records = mixed_trace();
    std::string micro = dir.write("micro.pcap", pcap_file(records));
    PcapOptions nano;
    nano.nanoseconds = true;
    std::vector<PcapRecord> later = records;
    for (PcapRecord &r : later) r.sec += 500000;
    std::string nanos = dir.write("nano.pcap", pcap_file(later, nano));
    Bytes cut = pcap_file(records);
    cut.resize(cut.size() * 2 / 3);
    std::string corrupt = dir.write("corrupt.pcap", cut);
    PcapOptions sll;
    sll.linktype = 113;
    std::string cooked = dir.write("cooked.pcap", pcap_file(mixed_trace(true), sll));

    struct Case {
        const char *args;
        std::string files;
        int status;
        bool summary_file = false;   // compare the --summary-file documents too
        bool report = false;         // and the --report pages
    } cases[] = {
        {"-s", micro, 0},
        {"-s -o json --anystart", micro, 0},
        {"-s -o csv --timewait --short-udp --vlan", micro, 0},
        {"-s --ignore-icmp-errors --ignore-rfc1918 -l 10.0.0.0/8", micro, 0},
        {"-s --no-ipv4", micro, 0},
        {"-s", micro + " " + nanos, 0},   // the second trace is finer: later lines show nanoseconds
        {"-s --anystart", cooked, 0},
        {"-s", corrupt + " " + micro, 1},   // stops at the fault, still prints every flow seen
        {"-s -o csv --time iso -f 'udp or icmp or icmp6'", micro, 0, true},
        {"-s -o json -c 700 --line-buffered", micro, 0, true},
        {"-s --time iso -c 1500", micro + " " + nanos, 0, true},   // the count goes on across traces
        {"-s --anystart -f 'tcp or ip6'", cooked, 0, true},
        {"-s -o json", corrupt + " " + micro, 1, true},
        {"-s --explain", micro, 0, true, true},
        {"-s -o json --explain --anystart", cooked, 0, true, true},
        {"-s -o csv --explain -f 'udp or icmp'", micro + " " + nanos, 0, false, true},
        {"-s -q --time iso", micro, 0, false, true},
        {"-s", corrupt + " " + micro, 1, false, true},
    };
    for (const Case &c : cases) {
        auto summary = [&](const std::string &name) {
            std::string more;
            if (c.summary_file) more += " --summary-file " + dir.file(name);
            if (c.report) more += " --report " + dir.file(name + ".html");
            return more;
        };
        CommandResult one = bastion_on(c.args + summary("one.json"), c.files);
        ASSERT_EQ(one.status, c.status) << c.args << "\n" << one.err;
        ASSERT_GT(one.out.size(), std::strstr(c.args, "-q") ? 200u : 1000u) << c.args;   // -q: the summary alone
        for (int jobs : {2, 3, 5}) {
            std::string args = std::string("-j ") + std::to_string(jobs) + " " + c.args;
            CommandResult many = bastion_on(args + summary("many.json"), c.files);
            EXPECT_EQ(many.status, c.status) << args << "\n" << many.err;
            EXPECT_EQ(many.out, one.out) << args;
            EXPECT_EQ(many.err, one.err) << args;
            if (c.summary_file) {
                Bytes a = read_file(dir.file("one.json")), b = read_file(dir.file("many.json"));
                EXPECT_GT(a.size(), 100u) << args;
                EXPECT_EQ(a, b) << args;
            }
            if (c.report) {
                Bytes a = read_file(dir.file("one.json.html")), b = read_file(dir.file("many.json.html"));
                EXPECT_GT(a.size(), 1000u) << args;
                EXPECT_EQ(a, b) << args;
            }
        }
    }
    CommandResult piped = run_command("cat " + micro + " | " + binary_dir() + "/bin/bastion -j 3 -s -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, bastion_on("-s", micro).out);
}

TEST(Bastion, WorkerProcessesStopWhenTheOutputCloses) {
    // more flow lines than pipes hold, read by a consumer that stops early
    TempDir dir;
    std::vector<PcapRecord> records;
    for (uint32_t i = 0; i < 20000; i++) {
        std::string client = "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                             std::to_string(i & 255);
        PcapRecord r;
        r.sec = 1000 + i / 100;
        r.frame = udp(client.c_str(), "192.0.2.1", 5000, 53, "query").build();
        records.push_back(r);
    }
    std::string trace = dir.write("many.pcap", pcap_file(records));
    CommandResult r = run_command("timeout 60 " + binary_dir() + "/bin/bastion -j 3 " + trace +
                                  " | head -c 100 >/dev/null; echo done");
    EXPECT_EQ(r.out, "done\n");

    for (const char *bad : {"-j 0", "-j 65", "-j x", "-j 2x"}) {
        CommandResult e = bastion_on(bad, trace);
        EXPECT_EQ(e.status, 1) << bad;
        EXPECT_NE(e.err.find("-j takes a number of processes"), std::string::npos) << bad << ": " << e.err;
    }
}

// Times before 1970 print as their signed value, and last_seen is the
// latest time of the flow even when the trace's clock went back.
TEST(Bastion, TimesAreSignedAndLastSeenIsTheLatest) {
    TempDir dir;
    std::vector<PcapngRecord> early(2);
    // with an offset of -10 s: -4.999998 and -0.5
    early[0].microseconds = 5000002;
    early[0].frame = udp("10.0.0.1", "10.0.0.2", 5000, 53, "query").build();
    early[1].microseconds = 9500000;
    early[1].frame = udp("10.0.0.2", "10.0.0.1", 53, 5000, "reply").build();
    std::string trace = dir.write("early.pcapng", pcapng_file(early, 1, 65535, -10));
    CommandResult r = run_command(binary_dir() + "/bin/bastion -o csv " + trace);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(",-4.999998,-0.500000,"), std::string::npos) << r.out;

    Output back = run_bastion({udp("10.0.0.1", "10.0.0.2", 5000, 53, "a"), udp("10.0.0.1", "10.0.0.2", 5000, 53, "b"),
                               udp("10.0.0.2", "10.0.0.1", 53, 5000, "c")},
                              "", {1000, 1005, 990});
    ASSERT_EQ(back.status, 0) << back.err;
    ASSERT_EQ(back.rows.size(), 2u) << back.text;
    EXPECT_EQ(back.rows[1][col(back, "first_seen")], "1000.000000");
    EXPECT_EQ(back.rows[1][col(back, "last_seen")], "1005.000000");
}

// A worker ended from outside is named with its signal, and the run fails.
TEST(Bastion, AWorkerKilledFromOutsideIsNamed) {
    TempDir dir;
    std::string fifo = dir.file("in.pcap");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sample = source_dir() + "/samples/http.pcap";
    // bastion waits on the pipe with its workers started; the oldest child is
    // worker 0
    CommandResult r = run_command(
        "'" + binary_dir() + "/bin/bastion' -q -j 2 '" + fifo + "' & pid=$!; " +
        "for i in $(seq 100); do w=$(pgrep -oP $pid) && [ $(pgrep -cP $pid) -ge 3 ] && break; sleep 0.05; done; " +
        "kill -TERM $w; sleep 0.2; cat '" + sample + "' >'" + fifo + "'; wait $pid; echo status $?");
    EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bastion: a worker process was killed by signal 15 (Terminated)"), std::string::npos) << r.err;
}

namespace {

// bastion started with its output in files, in a process group of its own
// (so that a signal can reach it as Ctrl-C reaches a whole job).
// A run that a failed assertion leaves behind is killed with its workers.
struct Started {
    pid_t pid = -1;
    std::string out, err;
    Started() = default;
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    ~Started() {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Standard output goes to a file of dir, or to the terminal named.
void start_bastion(Started &s, const TempDir &dir, const std::string &args, const std::string &terminal = "") {
    static int runs = 0;
    std::string name = "started" + std::to_string(++runs);
    s.out = terminal.empty() ? dir.file(name + ".out") : terminal;
    s.err = dir.file(name + ".err");
    std::string line = "exec '" + binary_dir() + "/bin/bastion' " + args + " >'" + s.out + "' 2>'" + s.err + "'";
    s.pid = fork();
    if (s.pid == 0) {
        setpgid(0, 0);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // the output files are there before anyone looks
    for (int i = 0; i < 1000 && access(s.err.c_str(), F_OK) != 0; i++) usleep(1000);
}

// The exit status, or -1 when it has not ended within the seconds given.
int wait_status(Started &s, int seconds) {
    for (int i = 0; i < seconds * 100; i++) {
        int st;
        if (waitpid(s.pid, &st, WNOHANG) == s.pid) {
            s.pid = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        usleep(10000);
    }
    return -1;
}

// 1 once pid waits in read() with nothing left in the pipe behind fd, 0 if
// it never does within ten seconds, -1 when the system does not tell.
int wait_until_blocked_in_read(pid_t pid, int fd) {
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    int calm = 0;
    for (int i = 0; i < 1000; i++) {
        FILE *f = std::fopen(path.c_str(), "r");
        if (!f) return -1;
        char buf[64] = "";
        bool got = std::fgets(buf, sizeof buf, f) != nullptr;
        std::fclose(f);
        if (!got) return -1;
        int queued = -1;
        ioctl(fd, FIONREAD, &queued);
        calm = (std::strncmp(buf, "0 ", 2) == 0 && queued == 0) ? calm + 1 : 0;
        if (calm == 3) return 1;
        usleep(10000);
    }
    return 0;
}

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

std::string file_text(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

uint64_t packets_read(const std::string &text) {
    size_t at = text.find("packets read: ");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 14));
}

// SIGPIPE ignored while a test writes into a pipe that bastion may leave
struct NoSigpipe {
    NoSigpipe() { old = signal(SIGPIPE, SIG_IGN); }
    ~NoSigpipe() { signal(SIGPIPE, old); }
    sighandler_t old;
};

}  // namespace

// Ctrl-C or SIGTERM while a file is read: bastion reads no further, ends and
// prints every flow seen so far and the summary, exactly as if the trace had
// ended there, and exits with 128 + the signal. With -j, Ctrl-C reaches every
// process of the job and only the reader acts on it.
TEST(Bastion, ASignalEndsTheReadingAsTheEndOfTheTraceWould) {
    NoSigpipe quiet;
    TempDir dir;
    std::vector<PcapRecord> records = mixed_trace();
    Bytes trace = pcap_file(records);
    struct Case {
        int sig;
        const char *jobs;
        bool group;   // to the whole process group, as Ctrl-C is sent
        int status;
    } cases[] = {
        {SIGINT, "", true, 130},
        {SIGTERM, "", false, 143},
        {SIGINT, "-j 3", true, 130},
        {SIGTERM, "-j 3", false, 143},
    };
    for (const Case &c : cases) {
        std::string what = std::string(strsignal(c.sig)) + " " + c.jobs;
        std::string fifo = dir.file("in.pcap");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Started b;
        start_bastion(b, dir, std::string(c.jobs) + " -s '" + fifo + "'");
        int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        size_t part = trace.size() / 3;
        ASSERT_TRUE(write_all(fd, trace.data(), part));
        int blocked = wait_until_blocked_in_read(b.pid, fd);
        if (blocked < 0) {
            close(fd);
            GTEST_SKIP() << "/proc/PID/syscall cannot be read here: no way to see bastion wait for input";
        }
        ASSERT_EQ(blocked, 1) << what;
        kill(c.group ? -b.pid : b.pid, c.sig);
        write_all(fd, trace.data() + part, trace.size() - part);   // bastion stops reading first
        close(fd);
        ASSERT_EQ(wait_status(b, 30), c.status) << what << "\n" << file_text(b.err);
        std::string out = file_text(b.out);
        EXPECT_EQ(file_text(b.err), "") << what;

        // what the packets read so far give as a whole trace
        uint64_t n = packets_read(out);
        ASSERT_GT(n, 0u) << what << "\n" << out;
        ASSERT_LT(n, records.size()) << what;
        std::vector<PcapRecord> head(records.begin(), records.begin() + long(n));
        std::string whole = dir.write("head.pcap", pcap_file(head));
        CommandResult expected = bastion_on("-s", whole);
        ASSERT_EQ(expected.status, 0);
        EXPECT_EQ(stopped_as_ended(out), expected.out) << what;
    }
}

// A live capture on the loopback interface: flow lines come out as the flows
// end, and Ctrl-C ends the capture, the normal way to end one: the flows
// still open and the summary are printed and the status is 0. --duration
// ends it by itself.
TEST(Bastion, ALiveCaptureEndsByCtrlCOrItsDuration) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    CommandResult probe = run_command("timeout -k 5 20 '" + binary_dir() + "/bin/bastion' -q --duration 0.2 pcapint:lo");
    if (probe.status == 1 && probe.err.find("bastion: Starting trace: pcapint:lo") != std::string::npos)
        GTEST_SKIP() << "pcapint:lo cannot be opened here: " << probe.err;
    ASSERT_EQ(probe.status, 0) << "--duration does not end the capture\n" << probe.err;

    TempDir dir;
    int listener = socket(AF_INET, SOCK_STREAM, 0), sink = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_GE(sink, 0);
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in tcp_at = lo, udp_at = lo;
    socklen_t len = sizeof tcp_at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&tcp_at), sizeof tcp_at), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&tcp_at), &len), 0);
    len = sizeof udp_at;
    ASSERT_EQ(bind(sink, reinterpret_cast<sockaddr *>(&udp_at), sizeof udp_at), 0);
    ASSERT_EQ(getsockname(sink, reinterpret_cast<sockaddr *>(&udp_at), &len), 0);
    const std::string tcp_port = std::to_string(ntohs(tcp_at.sin_port)), udp_port = std::to_string(ntohs(udp_at.sin_port));

    // a whole TCP connection: it ends at its close, so its line comes out then
    auto exchange = [&] {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(c, reinterpret_cast<sockaddr *>(&tcp_at), sizeof tcp_at) != 0) return;
        int a = accept(listener, nullptr, nullptr);
        write_all(c, reinterpret_cast<const uint8_t *>("hello"), 5);
        char buf[8];
        (void)!read(a, buf, sizeof buf);
        shutdown(c, SHUT_WR);
        (void)!read(a, buf, sizeof buf);
        close(a);
        (void)!read(c, buf, sizeof buf);
        close(c);
    };
    auto lines_for = [](const std::string &text, const std::string &port) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find("\t" + port + "\t", at)) != std::string::npos; at++) n++;
        return n;
    };
    // waits for the nth line of a flow to the port; false when it never comes
    // (5 s: a loaded machine may be slow to schedule the capture's processes)
    auto wait_for_line = [&](const Started &b, const std::string &port, size_t nth) {
        for (int i = 0; i < 250; i++) {
            if (lines_for(file_text(b.out), port) >= nth) return true;
            usleep(20000);
        }
        return false;
    };
    const std::string filter = " -f 'tcp port " + tcp_port + " or udp port " + udp_port + "' ";

    for (const char *jobs : {"", "-j 3"}) {
        Started b;
        start_bastion(b, dir, std::string(jobs) + " -s" + filter + "pcapint:lo");
        // the capture has begun once a connection shows
        size_t seen = 0;
        for (int i = 0; i < 40 && !seen; i++) {
            exchange();
            if (wait_for_line(b, tcp_port, 1)) seen = lines_for(file_text(b.out), tcp_port);
        }
        ASSERT_GT(seen, 0u) << jobs << ": no flow line while the capture ran\n" << file_text(b.err);
        // a datagram whose flow is still open at the end, then a connection
        // whose line says the datagram has been read
        int client = socket(AF_INET, SOCK_DGRAM, 0);
        sendto(client, "ping", 4, 0, reinterpret_cast<sockaddr *>(&udp_at), sizeof udp_at);
        close(client);
        exchange();
        ASSERT_TRUE(wait_for_line(b, tcp_port, seen + 1)) << jobs << "\n" << file_text(b.out);
        EXPECT_EQ(lines_for(file_text(b.out), udp_port), 0u) << jobs;
        kill(-b.pid, SIGINT);
        EXPECT_EQ(wait_status(b, 30), 0) << jobs << "\n" << file_text(b.err);
        std::string out = file_text(b.out);
        EXPECT_EQ(lines_for(out, udp_port), 1u) << jobs << "\n" << out;
        EXPECT_NE(out.find("packets read: "), std::string::npos) << jobs << "\n" << out;
        EXPECT_EQ(file_text(b.err), "") << jobs;
    }
    close(listener);
    close(sink);

    for (const char *jobs : {"", "-j 2"}) {
        CommandResult r = run_command("timeout -k 5 30 '" + binary_dir() + "/bin/bastion' " + jobs + " -s --duration 0.3" + filter +
                        "pcapint:lo");
        EXPECT_EQ(r.status, 0) << jobs << "\n" << r.err;
        EXPECT_NE(r.out.find("packets read: "), std::string::npos) << jobs << "\n" << r.out;
    }
}

// -c stops after that many packets read and finishes as the end of the trace
// would; -f makes flows of the packets that match, and the summary counts the
// others on their own line, so that every packet read is still accounted for.
TEST(Bastion, CountAndFilterTakePartOfATraceAndAccountForEveryPacket) {
    TempDir dir;
    std::vector<PcapRecord> records = mixed_trace();
    std::string trace = dir.write("mixed.pcap", pcap_file(records));
    for (size_t n : {size_t(1), size_t(250), records.size(), records.size() + 10}) {
        std::vector<PcapRecord> head(records.begin(), records.begin() + long(std::min(n, records.size())));
        CommandResult expected = bastion_on("-s", dir.write("head.pcap", pcap_file(head)));
        CommandResult counted = bastion_on("-s -c " + std::to_string(n), trace);
        EXPECT_EQ(counted.status, 0) << n << "\n" << counted.err;
        // but that the flows still open were stopped
        EXPECT_EQ(stopped_as_ended(counted.out), expected.out) << n;
    }

    struct Case {
        const char *filter;
        bool some_refused;
    } filters[] = {
        {"udp port 53", true},
        {"ip6 or icmp", true},
        {"tcp[tcpflags] & tcp-syn != 0", true},
        {"len >= 0", false},
    };
    for (const Case &c : filters) {
        std::string json = dir.file("summary.json");
        CommandResult r = bastion_on(std::string("-q -s --summary-file ") + json + " -f '" + c.filter + "'", trace);
        ASSERT_EQ(r.status, 0) << c.filter << "\n" << r.err;
        // read = in flows + refused + every reason of no flow, in the text and in the file
        CommandResult sum = run_command(
            "jq -r '.packets | [.read, .in_flows + .refused_by_filter + ([.in_no_flow[]] | add), "
            ".refused_by_filter] | @tsv' '" + json + "'");
        ASSERT_EQ(sum.status, 0) << sum.err;
        uint64_t read = 0, accounted = 0, refused = 0;
        ASSERT_EQ(std::sscanf(sum.out.c_str(), "%" SCNu64 "\t%" SCNu64 "\t%" SCNu64, &read, &accounted, &refused), 3)
            << sum.out;
        EXPECT_EQ(read, records.size()) << c.filter;
        EXPECT_EQ(accounted, read) << c.filter;
        EXPECT_EQ(refused > 0, c.some_refused) << c.filter << ": " << refused;
        EXPECT_NE(r.out.find("packets refused by the filter: " + std::to_string(refused) + "\n"), std::string::npos)
            << c.filter << "\n" << r.out;
        EXPECT_EQ(packets_read(r.out), records.size()) << c.filter;
    }
    // what the filter refuses is not there, not even as time that passes: a
    // refused packet between the query's deadline and the SYN's would end
    // the query's flow on its own, before the SYN's
    std::vector<PacketBuilder> kept = {udp("10.0.0.1", "192.0.2.1", 5000, 53, "query"),
                                       tcp("10.0.0.3", "192.0.2.1", 40001, 22, 1, SYN),
                                       udp("192.0.2.1", "10.0.0.1", 53, 5000, "answer")};
    Output only = run_bastion(kept, "", {1000, 1100, 1500});
    Output filtered = run_bastion({kept[0], kept[1], tcp("10.0.0.2", "192.0.2.1", 40000, 80, 1, SYN), kept[2]},
                                  "-f 'not tcp port 80'", {1000, 1100, 1200, 1500});
    ASSERT_EQ(only.rows.size(), 4u) << only.text;
    EXPECT_EQ(filtered.text, only.text);

    struct Bad {
        std::string args, message;
    } bad[] = {
        {"-f 'bogus(('", "bastion: the filter \"bogus((\" does not compile: "},
        {"-f 'tcp port'", "bastion: the filter \"tcp port\" does not compile: "},
        {"-c 0", "bastion: -c takes a number of packets from 1 on, not 0"},
        {"-c 10x", "bastion: -c takes a number of packets from 1 on, not 10x"},
        {"--duration 0", "bastion: --duration takes seconds above 0"},
        {"--duration soon", "bastion: --duration takes seconds above 0"},
        {"--time local", "bastion: unknown time form local (epoch, iso or ns)"},
        {"--summary-file " + trace, "bastion: the summary file " + trace + " is the input trace " + trace},
        {"--summary-file " + dir.file("no/such/dir.json"), "bastion: writing the summary file "},
    };
    for (const Bad &b : bad) {
        CommandResult r = bastion_on(b.args, trace);
        EXPECT_EQ(r.status, 1) << b.args;
        EXPECT_EQ(r.err.rfind(b.message, 0), 0u) << b.args << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << b.args << ": " << r.err;
    }
    EXPECT_EQ(read_file(trace), pcap_file(records));

    // an expression that means nothing for a trace's link type stops the
    // reading there, after every flow so far
    std::vector<PcapRecord> raw(3);
    for (size_t i = 0; i < raw.size(); i++) {
        PacketBuilder b;
        b.ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("query");
        raw[i].sec = 1000 + uint32_t(i);
        raw[i].frame = b.build();
    }
    PcapOptions ip;
    ip.linktype = 101;
    std::string raw_trace = dir.write("raw.pcap", pcap_file(raw, ip));
    CommandResult r = bastion_on("-s -f 'ether host 02:00:00:00:00:01'", trace + " " + raw_trace);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("bastion: the filter \"ether host 02:00:00:00:00:01\" fails on " + raw_trace + ": ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(packets_read(r.out), records.size()) << r.out;   // the packet it fails on is not counted
}

// The Community ID of a flow (version 1, seed 0): the published examples, and
// the same ID whichever side sent first, except for one-way ICMP messages.
TEST(Bastion, CommunityIdIsThePublishedHashOfTheFlow) {
    auto icmp = [](const char *src, const char *dst, uint8_t type, uint8_t code) {
        PacketBuilder b;
        b.eth().ipv4(src, dst).icmp(type, code, 0x12340001);
        return b;
    };
    auto icmp6 = [](const char *src, const char *dst, uint8_t type) {
        PacketBuilder b;
        b.eth().ipv6(src, dst).icmp6(type, 0, 0x12340001);
        return b;
    };
    PacketBuilder udp6, gre;
    udp6.eth().ipv6("2001:db8::2", "2001:db8::1").udp(5353, 53).payload("query");
    gre.eth().ipv4("10.0.0.2", "10.0.0.1").ip_proto(47).payload(Bytes(8, 0));
    struct Case {
        const char *what;
        PacketBuilder first;
        const char *args;
        const char *transport;
        const char *id;
    } cases[] = {
        // the published examples
        {"TCP", tcp("128.232.110.120", "66.35.250.204", 34855, 80, 1, SYN), "", "tcp",
         "1:LQU9qZlK+B5F3KDmev6m5PMibrg="},
        {"UDP", udp("192.168.1.52", "8.8.8.8", 54585, 53, "query"), "", "udp", "1:d/FP5EW3wiY1vCndhwleRRKHowQ="},
        {"ICMP echo request", icmp("192.168.0.89", "192.168.0.1", 8, 0), "", "icmp",
         "1:X0snYXpgwiv9TZtqg64sgzUn6Dk="},
        // seen from the other side first
        {"TCP from the server", tcp("66.35.250.204", "128.232.110.120", 80, 34855, 1, ACK, "data"), "--anystart",
         "tcp", "1:LQU9qZlK+B5F3KDmev6m5PMibrg="},
        {"UDP answer", udp("8.8.8.8", "192.168.1.52", 53, 54585, "answer"), "", "udp",
         "1:d/FP5EW3wiY1vCndhwleRRKHowQ="},
        {"ICMP echo reply", icmp("192.168.0.1", "192.168.0.89", 0, 0), "", "icmp", "1:X0snYXpgwiv9TZtqg64sgzUn6Dk="},
        // a redirect has no answer: its endpoints keep their order, its code is a port
        {"ICMP redirect", icmp("10.0.0.9", "10.0.0.1", 5, 1), "", "icmp", "1:eqxZOlz5tO3A68MYrS5eo2F0nWg="},
        {"ICMP redirect back", icmp("10.0.0.1", "10.0.0.9", 5, 1), "", "icmp", "1:tWRz0Vq9txjyafT06AcooELSzsc="},
        {"UDP over IPv6", udp6, "", "udp", "1:tajKKCYPX5Fr60+44RSdKtpFb4s="},
        {"ICMPv6 echo request", icmp6("2001:db8::9", "2001:db8::1", 128), "", "ipv6-icmp",
         "1:hQiq3bYCRxwGBxMh6mQ6xHiSIzk="},
        {"ICMPv6 echo reply", icmp6("2001:db8::1", "2001:db8::9", 129), "", "ipv6-icmp",
         "1:hQiq3bYCRxwGBxMh6mQ6xHiSIzk="},
        {"GRE, no ports", gre, "", "gre", "1:+KlEHDT0vJgzs/eNmzHq0aSpRYw="},
    };
    for (const Case &c : cases) {
        Output o = run_bastion({c.first}, c.args);
        ASSERT_EQ(o.status, 0) << c.what << "\n" << o.err;
        ASSERT_EQ(o.rows.size(), 2u) << c.what << "\n" << o.text;
        EXPECT_EQ(o.rows[1][col(o, "community_id")], c.id) << c.what;
        EXPECT_EQ(o.rows[1][col(o, "transport_name")], c.transport) << c.what;
    }
}

// --time iso: UTC with the capture's precision, before 1970 too, and a JSON
// string; duration has the capture's precision in every form.
TEST(Bastion, IsoTimesAndDurationsKeepTheCapturesPrecision) {
    TempDir dir;
    std::vector<PcapRecord> micro(2);
    micro[0].sec = 1797634297;
    micro[0].frac = 123456;
    micro[0].frame = udp("10.0.0.1", "10.0.0.2", 5000, 53, "query").build();
    micro[1] = micro[0];
    micro[1].sec += 2;
    micro[1].frac = 23456;
    micro[1].frame = udp("10.0.0.2", "10.0.0.1", 53, 5000, "reply").build();
    std::vector<PcapRecord> nano = micro;
    nano[0].frac = 123456789;
    nano[1].frac = 123457289;
    nano[1].sec = nano[0].sec;
    PcapOptions ns;
    ns.nanoseconds = true;
    std::vector<PcapngRecord> early(1);
    early[0].microseconds = 5000002;   // -4.999998 with the offset of -10 s
    early[0].frame = udp("10.0.0.1", "10.0.0.2", 5000, 53, "query").build();
    const std::string us = dir.write("micro.pcap", pcap_file(micro)), nanos = dir.write("nano.pcap", pcap_file(nano, ns)),
                      old = dir.write("early.pcapng", pcapng_file(early, 1, 65535, -10));
    struct Case {
        std::string args;
        const char *expected;
    } cases[] = {
        {"--time iso " + us, "\t2026-12-18T22:51:37.123456Z\t2026-12-18T22:51:39.023456Z\t"},
        {us, "\t1797634297.123456\t1797634299.023456\t"},
        {"--time iso " + nanos, "\t2026-12-18T22:51:37.123456789Z\t2026-12-18T22:51:37.123457289Z\t"},
        {"--time iso " + old, "\t1969-12-31T23:59:55.000002Z\t1969-12-31T23:59:55.000002Z\t"},
        {"-o json --time iso " + us,
         "\"first_seen\":\"2026-12-18T22:51:37.123456Z\",\"last_seen\":\"2026-12-18T22:51:39.023456Z\","},
        {us, "\t0x71756572\t0x7265706c\t5\t5\t1.900000\tudp\t1:"},
        {"-o csv " + nanos, ",5,5,0.000000500,udp,"},
        {"-o json --time iso " + nanos, "\"duration\":0.000000500,"},
    };
    for (const Case &c : cases) {
        CommandResult r = bastion_on(c.args, "");
        ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out;
    }
}

// With -s the text summary follows text records on standard output, and goes
// to standard error for CSV and JSON, whose standard output stays records
// only: jq and Python's csv and json modules read every format, and the
// summary file.
TEST(Bastion, EveryFormatAndTheSummaryFileAreReadByOrdinaryParsers) {
    TempDir dir;
    const std::string trace = source_dir() + "/samples/mixed.pcap.gz";
    const std::string check = dir.write("check.py", bytes_of(R"(import csv, json, sys
form, path, summary = sys.argv[1], sys.argv[2], sys.argv[3]
raw = open(path, 'rb').read()
if form == 'json':
    rows = [json.loads(line) for line in raw.decode().splitlines()]
    assert all(len(r) == 32 and r['community_id'].startswith('1:') for r in rows), rows[0]
elif form == 'csv':
    assert raw.count(b'\r\n') == raw.count(b'\n') > 1
    table = list(csv.reader(open(path, newline='')))
    assert table[0][19:22] == ['duration', 'transport_name', 'community_id'], table[0]
    rows = table[1:]
    assert all(len(r) == 32 and r[15].startswith('0x') for r in rows), rows[0]
else:
    lines = raw.decode().split('\n\n')[0].splitlines()
    table = list(csv.reader(lines, delimiter='\t'))
    rows = table[1:]
    assert all(len(r) == 32 for r in table), table[0]
doc = json.load(open(summary))
assert doc['total']['flows'] == len(rows), (doc['total'], len(rows))
p = doc['packets']
assert p['read'] == p['in_flows'] + p['refused_by_filter'] + sum(p['in_no_flow'].values()), p
assert doc['inputs'] == [sys.argv[4]] and doc['complete'] and doc['stopped_by'] is None, doc
print('ok', len(rows))
)"));
    for (const char *form : {"text", "csv", "json"}) {
        const std::string out = dir.file(std::string("flows.") + form), summary = dir.file("summary.json");
        CommandResult r = run_command("'" + binary_dir() + "/bin/bastion' -s -o " + form + " --summary-file '" +
                                      summary + "' '" + trace + "' >'" + out + "'");
        ASSERT_EQ(r.status, 0) << form << "\n" << r.err;
        std::string text = file_text(out);
        bool text_form = std::string(form) == "text";
        EXPECT_EQ(text.find("packets read: ") != std::string::npos, text_form) << form;
        EXPECT_EQ(r.err.find("packets read: ") != std::string::npos, !text_form) << form << "\n" << r.err;

        CommandResult py = run_command("python3 '" + check + "' " + form + " '" + out + "' '" + summary + "' '" +
                                       trace + "'");
        EXPECT_EQ(py.status, 0) << form << "\n" << py.err;
        EXPECT_EQ(py.out.rfind("ok ", 0), 0u) << form << "\n" << py.out << py.err;
        for (const std::string &file : {summary, std::string(form) == "json" ? out : summary}) {
            CommandResult jq = run_command("jq -e . '" + file + "' >/dev/null");
            EXPECT_EQ(jq.status, 0) << form << " " << file << "\n" << jq.err;
        }
        CommandResult same = run_command("jq -e '.packets.read == " +
                                         std::to_string(packets_read(text_form ? text : r.err)) + "' '" + summary +
                                         "'");
        EXPECT_EQ(same.status, 0) << form << "\n" << same.out << same.err;
    }
    // -q -s with CSV: nothing on standard output at all
    CommandResult quiet = bastion_on("-q -s -o csv", trace);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find("packets in flows: "), std::string::npos) << quiet.err;
}

// On a terminal, and with --line-buffered anywhere, each flow line is out as
// soon as its flow ends, while the input is still coming; with -j the merging
// process does the same.
TEST(Bastion, LineBufferedWritesEachFlowLineAtOnce) {
    NoSigpipe quiet;
    TempDir dir;
    std::vector<PcapRecord> flow;
    for (PacketBuilder p : {tcp("10.0.0.1", "192.0.2.1", 40000, 80, 1, SYN), tcp("192.0.2.1", "10.0.0.1", 80, 40000, 9, SYN | ACK),
                            tcp("10.0.0.1", "192.0.2.1", 40000, 80, 2, ACK | PSH, "GET / HTTP/1.1\r\n\r\n"),
                            tcp("10.0.0.1", "192.0.2.1", 40000, 80, 20, FIN | ACK),
                            tcp("192.0.2.1", "10.0.0.1", 80, 40000, 10, FIN | ACK)}) {
        PcapRecord r;
        r.sec = 1000;
        r.frame = p.build();
        flow.push_back(r);
    }
    Bytes head = pcap_file(flow);
    // frames of no flow, as long as it takes for the reader to hand the flow on
    std::vector<PcapRecord> filler(1000);
    for (PcapRecord &r : filler) {
        r.sec = 1001;
        PacketBuilder arp;
        arp.eth().payload(Bytes(46, 0));
        r.frame = arp.build();
    }
    Bytes more = pcap_file(filler);
    more.erase(more.begin(), more.begin() + 24);   // records only

    struct Case {
        const char *args;
        bool terminal;
    } cases[] = {
        {"--line-buffered", false},
        {"-j 3 --line-buffered", false},
        {"", true},
        {"-j 3", true},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.args) + (c.terminal ? " on a terminal" : "");
        std::string fifo = dir.file("in.pcap");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int master = -1;
        std::string terminal, screen;
        if (c.terminal) {
            master = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0);
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            terminal = ptsname(master);
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
        auto output = [&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, size_t(n));
            return screen;
        };
        Started b;
        start_bastion(b, dir, std::string(c.args) + " '" + fifo + "'", terminal);
        int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, head.data(), head.size()));
        bool shown = false;
        for (int i = 0; i < 200 && !shown; i++) {
            ASSERT_TRUE(write_all(fd, more.data(), more.size()));
            for (int wait = 0; wait < 20 && !shown; wait++) {
                shown = (c.terminal ? output() : file_text(b.out)).find("\t40000\t") != std::string::npos;
                if (!shown) usleep(1000);
            }
        }
        EXPECT_TRUE(shown) << what << ": the flow line is not out while the input goes on";
        close(fd);
        EXPECT_EQ(wait_status(b, 30), 0) << what << "\n" << file_text(b.err);
        if (master >= 0) close(master);
    }
}

namespace {

std::string to_string(const Bytes &b) { return std::string(b.begin(), b.end()); }

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

}  // namespace

// One datagram that SNMP (priority 3) and Skype (priority 105) both accept:
// a BER sequence whose length covers the datagram, third byte 02.
PacketBuilder snmp_and_skype() {
    std::string ber = std::string("\x30\x12\x02\x01\x00\x04\x06public", 14) + std::string(6, 'x');
    return udp("10.0.0.1", "192.0.2.9", 40000, 161, ber);
}

TEST(Bastion, ExplainTellsThePriorityAndEveryOtherModuleThatMatches) {
    // a flow two modules accept, one that three accept (NTP at 2, Skype at
    // 105, Kugou at 200), one only HTTP accepts, and an ICMP echo
    PacketBuilder ping;
    ping.eth().ipv4("10.0.0.1", "192.0.2.3").icmp(8, 0).payload("ping");
    std::vector<PacketBuilder> packets = {
        snmp_and_skype(),
        udp("10.0.0.1", "192.0.2.5", 8000, 123, "\x64\x17\x02\x17" + std::string(60, 'n')),
        tcp("10.0.0.1", "192.0.2.2", 40001, 80, 100, 0x02),
        tcp("192.0.2.2", "10.0.0.1", 80, 40001, 500, 0x12),
        tcp("10.0.0.1", "192.0.2.2", 40001, 80, 101, 0x10, "GET / HTTP/1.1\r\n\r\n"),
        ping,
    };
    Output text = run_bastion(packets, "--explain -s");
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(text.rows.size(), 5u) << text.text;
    ASSERT_EQ(text.rows[0].size(), 34u);
    EXPECT_EQ(text.rows[0][22], "priority");
    EXPECT_EQ(text.rows[0][23], "also_matched");
    std::map<std::string, std::pair<std::string, std::string>> seen;   // protocol: priority, also_matched
    for (size_t i = 1; i < text.rows.size(); i++) {
        ASSERT_GE(text.rows[i].size(), 23u) << text.text;
        seen[text.rows[i][0]] = {text.rows[i][22], text.rows[i].size() > 23 ? text.rows[i][23] : ""};
    }
    EXPECT_EQ(seen["SNMP"], std::make_pair(std::string("3"), std::string("Skype")));
    EXPECT_EQ(seen["NTP"], std::make_pair(std::string("2"), std::string("Skype|Kugou")));   // in walk order
    EXPECT_EQ(seen["HTTP"], std::make_pair(std::string("2"), std::string("")));
    EXPECT_EQ(seen["ICMP"], std::make_pair(std::string("255"), std::string("")));   // a special record, in no walk
    // the summary's last column: one SNMP flow and one NTP flow another module also matched
    EXPECT_NE(text.text.find(" also_matched\n"), std::string::npos) << text.text;
    std::istringstream summary(text.text.substr(text.text.find("\nprotocol ")));
    std::string line;
    bool snmp = false, ntp = false, total = false;
    while (std::getline(summary, line)) {
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string x; f >> x;) w.push_back(x);
        if (w.size() == 6 && w[0] == "SNMP") snmp = w[5] == "1";
        if (w.size() == 6 && w[0] == "NTP") ntp = w[5] == "1";
        if (w.size() == 6 && w[0] == "total") total = w[5] == "2";
    }
    EXPECT_TRUE(snmp && ntp && total) << text.text;

    Output csv = run_bastion(packets, "--explain -o csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.text.find(",community_id,priority,also_matched,end_reason,"), std::string::npos) << csv.text;
    EXPECT_NE(csv.text.find(",3,Skype,end_of_input,"), std::string::npos) << csv.text;
    EXPECT_NE(csv.text.find(",2,Skype|Kugou,end_of_input,"), std::string::npos) << csv.text;

    Output json = run_bastion(packets, "--explain -o json");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.text.find("\"protocol\":\"SNMP\""), std::string::npos);
    EXPECT_NE(json.text.find(",\"priority\":3,\"also_matched\":[\"Skype\"],\"end_reason\":"), std::string::npos) << json.text;
    EXPECT_NE(json.text.find(",\"priority\":2,\"also_matched\":[],\"end_reason\":"), std::string::npos) << json.text;
    EXPECT_NE(json.text.find(",\"priority\":2,\"also_matched\":[\"Skype\",\"Kugou\"],\"end_reason\":"), std::string::npos)
        << json.text;

    // without --explain nothing of it: the same records as always
    Output plain = run_bastion(packets, "-s");
    EXPECT_EQ(plain.rows[0].size(), 32u);
    EXPECT_EQ(plain.text.find("also_matched"), std::string::npos);
    Output plain_json = run_bastion(packets, "-o json");
    EXPECT_EQ(plain_json.text.find("priority"), std::string::npos);

    // the summary file counts them too, and says it was asked for
    TempDir dir;
    std::vector<PcapRecord> records;
    for (size_t i = 0; i < packets.size(); i++) {
        PcapRecord r;
        r.sec = 1000 + uint32_t(i);
        r.frame = packets[i].build();
        records.push_back(r);
    }
    std::string trace = dir.write("t.pcap", pcap_file(records));
    CommandResult doc = run_command(binary_dir() + "/bin/bastion -q --explain --summary-file " + dir.file("s.json") +
                                    " " + trace + " && cat " + dir.file("s.json"));
    ASSERT_EQ(doc.status, 0) << doc.err;
    EXPECT_NE(doc.out.find("\"protocol\": \"SNMP\", \"flows\": 1, \"packets\": 1, \"bytes\": 62, \"share\": "),
              std::string::npos)
        << doc.out;
    EXPECT_NE(doc.out.find(", \"also_matched\": 1}"), std::string::npos) << doc.out;
    EXPECT_NE(doc.out.find(", \"explain\": true}"), std::string::npos) << doc.out;
}

// The chart over time: a flow's bytes spread from its first packet to its
// last, every byte in some column, the same bins whichever process saw
// which flows (the bins widen many times over the hour the trace spans).
TEST(Bastion, ReportSpreadsEachFlowOverItsSpan) {
    TempDir dir;
    std::vector<PcapRecord> records;
    const std::string query = std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + "\x07" +
                              "example" + std::string("\x03" "com\x00\x00\x01\x00\x01", 9);
    for (uint32_t i = 0; i < 100; i++) {
        if (i < 4) {   // one DNS flow of four queries over 90 s
            PcapRecord q;
            q.sec = 1000 + 30 * i;
            q.frame = udp("10.9.9.9", "192.0.2.53", 5353, 53, query).build();
            records.push_back(q);
        }
        PcapRecord r;
        r.sec = 1000 + 37 * i;
        std::string client = "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        r.frame = udp(client.c_str(), "192.0.2.1", uint16_t(5000 + i), 7000, std::string(10 + i, 'd')).build();
        records.push_back(r);
    }
    std::sort(records.begin(), records.end(), [](const PcapRecord &a, const PcapRecord &b) { return a.sec < b.sec; });
    std::string trace = dir.write("t.pcap", pcap_file(records));
    auto page_of = [&](const std::string &args) {
        std::string page = dir.file("report.html");
        unlink(page.c_str());
        CommandResult run = bastion_on(args + " -q --report " + page, trace);
        EXPECT_EQ(run.status, 0) << args << "\n" << run.err;
        return to_string(read_file(page));
    };
    const std::string one = page_of("");
    // each column's tooltip: "PROTOCOL from TIME: N bytes"
    std::map<std::string, uint64_t> bytes, columns;
    for (size_t at = one.find("<rect class=\"column\""); at != std::string::npos;
         at = one.find("<rect class=\"column\"", at + 1)) {
        const size_t title = one.find("<title>", at) + 7, from = one.find(" from ", title);
        const size_t colon = one.find(": ", from) + 2;
        std::string n = one.substr(colon, one.find(' ', colon) - colon);
        n.erase(std::remove(n.begin(), n.end(), ','), n.end());
        bytes[one.substr(title, from - title)] += std::stoull(n);
        columns[one.substr(title, from - title)]++;
    }
    EXPECT_EQ(bytes["DNS"], 4u * (14 + 8 + 20 + 29));
    EXPECT_GE(columns["DNS"], 2u);   // its 90 s cross a column's edge
    uint64_t small = 0;
    for (uint64_t i = 0; i < 100; i++) small += 14 + 8 + 20 + 10 + i;
    uint64_t all = 0;
    for (const auto &kv : bytes) all += kv.second;
    EXPECT_EQ(all, small + bytes["DNS"]);
    EXPECT_NE(one.find("bytes per 67.1089 s"), std::string::npos);
    for (const char *args : {"-j 2", "-j 3", "-j 5"}) EXPECT_EQ(page_of(args), one) << args;
}

TEST(Bastion, ReportIsOneWholePageOfItsOwn) {
    // 25 UDP flows of distinct sizes and one SNMP datagram: the page lists
    // the 20 largest, largest first
    TempDir dir;
    std::vector<PcapRecord> records;
    for (uint32_t i = 0; i < 25; i++) {
        PcapRecord r;
        r.sec = 1000 + i;
        std::string client = "10.0.1." + std::to_string(i + 1);
        r.frame = udp(client.c_str(), "192.0.2.1", uint16_t(5000 + i), 7000, std::string(10 + i * 7, 'd')).build();
        records.push_back(r);
    }
    PcapRecord r;
    r.sec = 2000;
    r.frame = snmp_and_skype().build();
    records.push_back(r);
    std::string trace = dir.write("t.pcap", pcap_file(records));
    const std::string bin = binary_dir() + "/bin/bastion";
    std::string page = dir.file("report.html");
    for (const char *args : {"", "-q", "-o json", "-q -o csv -j 3"}) {
        unlink(page.c_str());
        CommandResult run = run_command(bin + " " + args + " --report " + page + " " + trace);
        ASSERT_EQ(run.status, 0) << args << "\n" << run.err;
        std::string html = to_string(read_file(page));
        ASSERT_NE(html.find("</html>\n"), std::string::npos) << args;
        EXPECT_EQ(std::string(args).find("-q") == std::string::npos, run.out.find("community_id") != std::string::npos);
        // nothing from elsewhere
        for (const char *outside : {"<script", "<link", "<img", "<iframe", "url(", "@import", "https:", "src="})
            EXPECT_EQ(html.find(outside), std::string::npos) << args << ": " << outside;
        EXPECT_EQ(occurrences(html, "http://"), occurrences(html, "xmlns=\"http://www.w3.org/2000/svg\""));
        // the largest 20, in order: 24 is the largest
        EXPECT_EQ(occurrences(html, "<tr class=\"flow\">"), 20u) << args;
        size_t first = html.find("<td>10.0.1.25:5024</td>"), second = html.find("<td>10.0.1.24:5023</td>");
        EXPECT_NE(first, std::string::npos) << args;
        EXPECT_LT(first, second) << args;
        EXPECT_EQ(html.find("<td>10.0.1.1:5000</td>"), std::string::npos) << args;   // the smallest is not there
    }
    // no temporary file left beside it
    CommandResult ls = run_command("ls " + dir.path());
    EXPECT_EQ(ls.out, "report.html\nt.pcap\n");

    // never over a trace to read, also named as format:data; the trace is untouched
    Bytes before = read_file(trace);
    for (const std::string &uri : {trace, "pcapfile:" + trace}) {
        CommandResult refused = run_command(bin + " -q --report " + trace + " " + uri);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "bastion: the report " + trace + " is the input trace " + uri + "\n");
    }
    EXPECT_EQ(read_file(trace), before);
    // a folder that is not there: said, and the run fails
    CommandResult nowhere = run_command(bin + " -q --report " + dir.file("no/such/report.html") + " " + trace);
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("bastion: writing the report " + dir.file("no/such/report.html") + ": "),
              std::string::npos)
        << nowhere.err;
    CommandResult empty = run_command(bin + " --report '' " + trace);
    EXPECT_EQ(empty.status, 1);
}

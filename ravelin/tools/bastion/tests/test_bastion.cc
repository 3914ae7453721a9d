// bastion end to end on small crafted traces: direction, ICMP messages that
// speak of other flows, connections picked up mid-stream, and the accounting
// of packets that belong to no flow.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "packet_builder.h"
#include "pcapng_builder.h"

using namespace suite_testing;

namespace {

struct Output {
    int status;
    std::vector<std::vector<std::string>> rows;   // tab-separated flow lines, header first
    std::string text;
    std::string err;
};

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
    Output o{r.status, {}, r.out, r.err};
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        std::string field;
        while (std::getline(f, field, '\t')) fields.push_back(field);
        o.rows.push_back(fields);
    }
    return o;
}

PacketBuilder tcp(const char *src, const char *dst, uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags,
                  const std::string &data = "") {
    PacketBuilder b;
    b.eth().ipv4(src, dst).tcp(sport, dport, seq, 0, flags);
    if (!data.empty()) b.payload(data);
    return b;
}

PacketBuilder udp(const char *src, const char *dst, uint16_t sport, uint16_t dport, const std::string &data) {
    PacketBuilder b;
    b.eth().ipv4(src, dst).udp(sport, dport).payload(data);
    return b;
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
        EXPECT_EQ(f[col(o, "client_payload")], "47455420") << args;
        EXPECT_EQ(f[col(o, "server_payload")], "48545450") << args;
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
    EXPECT_EQ(f[col(o, "server_payload")], "00000000");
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
    } cases[] = {
        {"-s", micro, 0},
        {"-s -o json --anystart", micro, 0},
        {"-s -o csv --timewait --short-udp --vlan", micro, 0},
        {"-s --ignore-icmp-errors --ignore-rfc1918 -l 10.0.0.0/8", micro, 0},
        {"-s --no-ipv4", micro, 0},
        {"-s", micro + " " + nanos, 0},   // the second trace is finer: later lines show nanoseconds
        {"-s --anystart", cooked, 0},
        {"-s", corrupt + " " + micro, 1},   // stops at the fault, still prints every flow seen
    };
    for (const Case &c : cases) {
        CommandResult one = bastion_on(c.args, c.files);
        ASSERT_EQ(one.status, c.status) << c.args << "\n" << one.err;
        ASSERT_GT(one.out.size(), 1000u) << c.args;
        for (int jobs : {2, 3, 5}) {
            CommandResult many = bastion_on(std::string("-j ") + std::to_string(jobs) + " " + c.args, c.files);
            EXPECT_EQ(many.status, c.status) << c.args << " -j " << jobs << "\n" << many.err;
            EXPECT_EQ(many.out, one.out) << c.args << " -j " << jobs;
            EXPECT_EQ(many.err, one.err) << c.args << " -j " << jobs;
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

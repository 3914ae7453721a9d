// bastion end to end on small crafted traces: direction, ICMP messages that
// speak of other flows, connections picked up mid-stream, and the accounting
// of packets that belong to no flow.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "packet_builder.h"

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

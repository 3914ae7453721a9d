// A flow ends at its deadline, also when its own late packet is the next
// packet of the trace: that packet then starts a flow of its own (or belongs
// to none), exactly as when other traffic came in between. One process, the
// worker processes of -j and the stages of a cluster run give the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "bastion_frames.h"
#include "packet_builder.h"

using namespace suite_testing;
using namespace bastion_test;

namespace {

std::string bastion_bin() { return binary_dir() + "/bin/bastion"; }

std::string trace_of(const TempDir &dir, const std::string &name, const std::vector<PacketBuilder> &packets,
                     const std::vector<uint32_t> &times) {
    std::vector<PcapRecord> records;
    for (size_t i = 0; i < packets.size(); i++) {
        PcapRecord r;
        r.sec = times[i];
        r.frame = packets[i].build();
        records.push_back(r);
    }
    return dir.write(name, pcap_file(records));
}

std::string run(const std::string &line) {
    CommandResult r = run_command(line);
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    return r.out;
}

// The flow lines of the stages of a cluster run over one trace, merged.
std::string through_stages(const TempDir &dir, const std::string &args, const std::string &trace) {
    const std::string parts = " --partitions 3 " + args + " ";
    run("rm -rf '" + dir.file("map") + "' '" + dir.file("merge") + "' && mkdir '" + dir.file("merge") + "'");
    run(bastion_bin() + " --map-to '" + dir.file("map") + "'" + parts + "'" + trace + "'");
    for (int k = 0; k < 3; k++)
        run(bastion_bin() + " --reduce-to '" + dir.file("merge") + "/reduced-000" + std::to_string(k) +
            "' --partition " + std::to_string(k) + parts + "'" + dir.file("map") + "'");
    return run(bastion_bin() + " --merge '" + dir.file("merge") + "'" + parts + "'" + trace + "'");
}

// A line without its flow_index, which counts every packet before the
// flow's first, the unrelated ones too.
std::string without_flow_index(const std::string &line) {
    size_t at = 0;
    for (int tab = 0; tab < 30 && at != std::string::npos; tab++) at = line.find('\t', at + 1);
    if (at == std::string::npos) return line;
    const size_t end = line.find('\t', at + 1);
    return line.substr(0, at) + (end == std::string::npos ? "" : line.substr(end));
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// packets of both sides of a flow line (text output)
int packets_of(const std::string &line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    return f.size() > 10 ? std::stoi(f[9]) + std::stoi(f[10]) : -1;
}

}  // namespace

TEST(BastionExpiry, AFlowPastItsTimeoutEndsBeforeItsOwnLatePacket) {
    const auto query = udp("10.0.0.1", "192.0.2.1", 5000, 53, "query");
    const auto answer = udp("192.0.2.1", "10.0.0.1", 53, 5000, "answer");
    const auto syn = tcp("10.0.0.1", "192.0.2.1", 40000, 22, 1, SYN);
    const auto syn_ack = tcp("192.0.2.1", "10.0.0.1", 22, 40000, 1, SYN | ACK);
    const auto ack = tcp("10.0.0.1", "192.0.2.1", 40000, 22, 2, ACK);
    const auto data = tcp("10.0.0.1", "192.0.2.1", 40000, 22, 2, ACK | PSH, "SSH-2.0-x\r\n");
    const auto other = udp("10.0.0.9", "192.0.2.9", 6000, 123, "unrelated");
    struct Case {
        const char *what;
        const char *args;
        std::vector<PacketBuilder> packets;   // the last comes `gap` seconds after the one before
        uint32_t gap;
        size_t flows;          // flow lines
        int first_packets;     // packets of the first flow line
    } cases[] = {
        {"UDP answer inside 120 s", "", {query, answer}, 119, 1, 2},
        {"UDP answer after 120 s", "", {query, answer}, 121, 2, 1},
        {"SYN answered inside 240 s", "", {syn, syn_ack}, 239, 1, 2},
        {"SYN answered after 240 s", "", {syn, syn_ack}, 241, 1, 1},
        {"established, idle inside 7440 s", "", {syn, syn_ack, ack, data}, 7439, 1, 4},
        {"established, idle past 7440 s", "", {syn, syn_ack, ack, data}, 7441, 1, 3},
        {"short UDP answer inside 10 s", "--short-udp", {query, answer}, 9, 1, 2},
        {"short UDP answer after 10 s", "--short-udp", {query, answer}, 11, 2, 1},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> times;
        for (size_t i = 0; i < c.packets.size(); i++) times.push_back(1000 + uint32_t(i));
        times.back() = times[times.size() - 2] + c.gap;
        const std::string trace = trace_of(dir, "t.pcap", c.packets, times);
        const std::string one = run(bastion_bin() + " " + c.args + " '" + trace + "'");
        std::vector<std::string> rows = lines_of(one);
        EXPECT_EQ(rows.size(), c.flows + 1) << one;
        if (rows.size() < 2) continue;
        EXPECT_EQ(packets_of(rows[1]), c.first_packets) << one;

        // an unrelated packet just before the late one changes none of the
        // flow's lines, only adds its own
        std::vector<PacketBuilder> with = c.packets;
        with.insert(with.end() - 1, other);
        std::vector<uint32_t> with_times = times;
        with_times.insert(with_times.end() - 1, times.back() - 1);
        const std::string witnessed = trace_of(dir, "w.pcap", with, with_times);
        const std::string both = run(bastion_bin() + " " + c.args + " '" + witnessed + "'");
        std::vector<std::string> kept;
        for (const std::string &l : lines_of(both))
            if (l.find("10.0.0.9") == std::string::npos) kept.push_back(without_flow_index(l));
        std::vector<std::string> alone;
        for (const std::string &l : rows) alone.push_back(without_flow_index(l));
        std::sort(kept.begin(), kept.end());
        std::sort(alone.begin(), alone.end());
        EXPECT_EQ(kept, alone) << both;

        for (const std::string &t : {trace, witnessed}) {
            const std::string expected = run(bastion_bin() + " " + c.args + " '" + t + "'");
            EXPECT_EQ(run(bastion_bin() + " -j 3 " + c.args + " '" + t + "'"), expected) << t;
            EXPECT_EQ(through_stages(dir, c.args, t), expected) << t;
        }
    }
}

// What a flow collector reports of a flow: how it ended, the TCP flags of
// each side, the IP-layer bytes (IP options in, Ethernet padding out) and the
// whole payload, the outer VLAN id; read through --fields, one process, -j
// and a cluster run alike.
TEST(BastionRecords, EndReasonFlagsBytesAndVlanOfSmallTraces) {
    TempDir dir;
    auto c2s = [](uint8_t flags, const std::string &data = "") {
        PacketBuilder p;
        p.eth().ipv4("10.0.0.1", "192.0.2.1").tcp(40000, 80, 1, 1, flags);
        if (!data.empty()) p.payload(data);
        return p;
    };
    auto s2c = [](uint8_t flags) {
        PacketBuilder p;
        p.eth().ipv4("192.0.2.1", "10.0.0.1").tcp(80, 40000, 1, 1, flags);
        return p;
    };
    PacketBuilder with_options;
    with_options.eth().ipv4("10.0.0.1", "192.0.2.1").ip_options(Bytes{1, 1, 1, 1}).udp(5000, 53).payload("abcd");
    PacketBuilder tagged;
    tagged.eth().vlan(42).vlan(7, 0x8100).ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload(std::string(200, 'x'));
    struct Case {
        const char *what;
        std::vector<PacketBuilder> packets;
        uint32_t last_gap;     // seconds before the last packet
        size_t padding;        // bytes of Ethernet padding after every frame
        const char *args;
        const char *expected;  // the csv lines
    } cases[] = {
        {"both FINs", {c2s(SYN), s2c(SYN | ACK), c2s(ACK, "GET /"), c2s(FIN | ACK), s2c(FIN | ACK)}, 1, 0, "",
         "fin,...A..SF,...A..SF,125,80,5,0\r\n"},
        {"a reset", {c2s(SYN), s2c(RST | ACK)}, 1, 0, "", "reset,......S.,...A.R..,40,40,0,0\r\n"},
        {"open at the end", {c2s(SYN), s2c(SYN | ACK)}, 1, 0, "", "end_of_input,......S.,...A..S.,40,40,0,0\r\n"},
        {"stopped by -c", {c2s(SYN), s2c(SYN | ACK), c2s(ACK)}, 1, 0, "-c 2", "stopped,......S.,...A..S.,40,40,0,0\r\n"},
        // the UDP flow runs out of time before the second packet, which starts its own
        {"idle", {with_options, with_options}, 200, 0, "",
         "idle,,,36,0,4,0\r\nend_of_input,,,36,0,4,0\r\n"},
        // padding counts in client_bytes, never in the IP bytes; the payload is not capped
        {"padding, two tags", {tagged}, 1, 6, "", "end_of_input,,,228,0,200,42\r\n"},
    };
    const std::string fields =
        " -o csv --no-header --fields end_reason,client_tcp_flags,server_tcp_flags,client_ip_bytes,server_ip_bytes,"
        "client_payload_bytes,vlan ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PcapRecord> records;
        for (size_t i = 0; i < c.packets.size(); i++) {
            PcapRecord r;
            r.sec = 1000 + uint32_t(i) + (i + 1 == c.packets.size() ? c.last_gap - 1 : 0);
            r.frame = c.packets[i].build();
            r.frame.insert(r.frame.end(), c.padding, 0);
            records.push_back(r);
        }
        const std::string trace = dir.write("t.pcap", pcap_file(records));
        const std::string one = run(bastion_bin() + fields + c.args + " '" + trace + "'");
        EXPECT_EQ(one, c.expected);
        if (*c.args) continue;   // the stages take no -c
        EXPECT_EQ(run(bastion_bin() + " -j 3" + fields + "'" + trace + "'"), one);
        EXPECT_EQ(through_stages(dir, fields, trace), one);
    }
}

// The input is the trace's place among the traces and flow_index the packet
// that began the flow, counted over all of them; the same with -j and in a
// cluster run; --time ns prints whole nanoseconds, --fields orders the JSON
// keys too.
TEST(BastionRecords, InputFlowIndexAndNanosecondTimes) {
    TempDir dir;
    PacketBuilder a, b, c;
    a.eth().ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("abcd");
    b.eth().ipv4("10.0.0.2", "192.0.2.1").udp(5001, 53).payload("abcd");
    c.eth().ipv4("10.0.0.3", "192.0.2.1").udp(5002, 53).payload("abcd");
    const std::string one = trace_of(dir, "one.pcap", {a, b, a}, {1000, 1001, 1002});
    const std::string two = trace_of(dir, "two.pcap", {c, c}, {1000, 1000});
    const std::string args = " -o json --time ns --fields flow_index,input,first_seen,duration '" + one + "' -r '" + two + "'";
    const std::string got = run(bastion_bin() + args);
    // -r's trace comes first; its flow's second packet takes index 1
    EXPECT_EQ(got,
              "{\"flow_index\":0,\"input\":0,\"first_seen\":1000000000000,\"duration\":0}\n"
              "{\"flow_index\":3,\"input\":1,\"first_seen\":1001000000000,\"duration\":0}\n"
              "{\"flow_index\":2,\"input\":1,\"first_seen\":1000000000000,\"duration\":2000000000}\n");
    EXPECT_EQ(run(bastion_bin() + " -j 2" + args), got);
}

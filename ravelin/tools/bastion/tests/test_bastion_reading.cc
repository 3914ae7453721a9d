// bastion end to end on traces as other capture programs write them: times
// whose sub-second field is out of range, nanosecond pcapng, links plover does
// not decode, NFLOG, and frames whose link layer and IP version disagree.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bastion_frames.h"
#include "packet_builder.h"
#include "pcapng_builder.h"

using namespace suite_testing;
using bastion_test::Output;
using bastion_test::output_of;
using bastion_test::udp;

namespace {

// Writes the trace into a temporary folder of its own and puts args ahead of its path, so one
// string can carry several options or none; the tests then judge only the status, the output and
// the error text.
Output run_bastion(const Bytes &trace, const std::string &name, const std::string &args) {
    TempDir dir;
    CommandResult r = run_command(binary_dir() + "/bin/bastion " + args + " " + dir.write(name, trace));
    return output_of(r.status, r.out, r.err);
}

// Finds the column by its name in the header, row 0, so row 1 is the first flow. A missing row or
// column comes back as a text in brackets, which fails the comparison with a readable message
// instead of reading past the end.
std::string field(const Output &o, size_t row, const std::string &name) {
    if (o.rows.size() <= row) return "(no row " + std::to_string(row) + ")";
    for (size_t i = 0; i < o.rows[0].size(); i++)
        if (o.rows[0][i] == name && i < o.rows[row].size()) return o.rows[row][i];
    return "(no column " + name + ")";
}

// Gives frame i the time pair i, so times needs at least as many entries as frames. The second
// number goes into the record unchanged, which is how an out-of-range sub-second field gets into
// the trace.
std::vector<PcapRecord> records_at(const std::vector<PacketBuilder> &frames,
                                   const std::vector<std::pair<uint32_t, uint32_t>> &times) {
    std::vector<PcapRecord> records;
    for (size_t i = 0; i < frames.size(); i++) {
        PcapRecord r;
        r.sec = times[i].first;
        r.frac = times[i].second;
        r.frame = frames[i].build();
        records.push_back(r);
    }
    return records;
}

}  // namespace

// A sub-second field of a whole second or more is carried into the seconds:
// every time is printed with the trace's decimals, a duration never negative.
TEST(BastionReading, SubSecondFieldsOutOfRangeGiveValidTimes) {
    std::vector<PacketBuilder> flow = {udp("10.0.0.1", "192.0.2.1", 5000, 53, "abcd"),
                                       udp("192.0.2.1", "10.0.0.1", 53, 5000, "efgh")};
    // The expected texts follow from the carry: 0x30303030 is 808464432, which as microseconds is
    // 808 s and 464432 us, so second 808464432 becomes 808465240.464432, and the second packet at
    // 808465241 comes 0.535568 s later.
    struct Case {
        const char *what;
        bool nano;
        std::vector<std::pair<uint32_t, uint32_t>> times;
        const char *first, *last, *duration;
    } cases[] = {
        {"a microsecond field of 1,000,000", false, {{1000, 1000000}, {1000, 2500000}}, "1001.000000", "1002.500000",
         "1.500000"},
        {"0x30303030 microseconds", false, {{808464432, 0x30303030}, {808465241, 0}}, "808465240.464432",
         "808465241.000000", "0.535568"},
        {"a nanosecond field of 10^9", true, {{1000, 1000000000}, {1000, 1500000001}}, "1001.000000000",
         "1001.500000001", "0.500000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PcapOptions o;
        o.nanoseconds = c.nano;
        Bytes trace = pcap_file(records_at(flow, c.times), o);
        Output out = run_bastion(trace, "t.pcap", "");
        ASSERT_EQ(out.status, 0) << out.err;
        // The header and one flow: the answer has to join the query's flow, or the duration would
        // not span both times.
        ASSERT_EQ(out.rows.size(), 2u) << out.text;
        EXPECT_EQ(field(out, 1, "first_seen"), c.first);
        EXPECT_EQ(field(out, 1, "last_seen"), c.last);
        EXPECT_EQ(field(out, 1, "duration"), c.duration);
        Output json = run_bastion(trace, "t.pcap", "-o json");
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_NE(json.text.find(std::string("\"duration\":") + c.duration), std::string::npos) << json.text;
        // A negative sub-second part printed after the decimal point would show up as ".-".
        EXPECT_EQ(json.text.find(".-"), std::string::npos) << json.text;
    }
}

TEST(BastionReading, NanosecondPcapngPrintsNineDecimals) {
    std::vector<PcapngRecord> records(2);
    records[0].microseconds = 1433281126138011480ull;   // nanoseconds: the interface says so
    records[0].frame = udp("10.0.0.1", "192.0.2.1", 5000, 53, "abcd").build();
    // One nanosecond after the first. A double cannot tell these two times apart, so the expected
    // duration comes out only if the times are kept as integers.
    records[1].microseconds = 1433281126138011481ull;
    records[1].frame = udp("192.0.2.1", "10.0.0.1", 53, 5000, "efgh").build();
    Output o = run_bastion(pcapng_file(records, 1, 65535, 0, 9), "t.pcapng", "");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(field(o, 1, "first_seen"), "1433281126.138011480");
    EXPECT_EQ(field(o, 1, "last_seen"), "1433281126.138011481");
    EXPECT_EQ(field(o, 1, "duration"), "0.000000001");
}

TEST(BastionReading, NflogTraceGivesFlows) {
    // These packets start at the IP header, with no Ethernet in front, since the NFLOG header
    // built below takes its place.
    PacketBuilder query, answer;
    query.ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("abcd");
    answer.ipv4("192.0.2.1", "10.0.0.1").udp(53, 5000).payload("efgh");
    std::vector<PcapRecord> records;
    for (const PacketBuilder *p : {&query, &answer}) {
        Bytes ip = p->build();
        // The attribute's length counts its own 4-byte header too: a 32-byte IP packet gives 36,
        // sent low byte first as 0x24, 0x00.
        uint16_t len = uint16_t(4 + ip.size());
        // AF_INET, version 0, group 0; then the payload attribute, little-endian
        PcapRecord r;
        r.sec = 1000 + uint32_t(records.size());
        r.frame = {2, 0, 0, 0, uint8_t(len), uint8_t(len >> 8), 9, 0};
        r.frame.insert(r.frame.end(), ip.begin(), ip.end());
        records.push_back(r);
    }
    PcapOptions o;
    o.linktype = 239;
    Output out = run_bastion(pcap_file(records, o), "t.pcap", "-s");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(field(out, 1, "client_ip"), "10.0.0.1");
    EXPECT_EQ(field(out, 1, "server_port"), "53");
    EXPECT_NE(out.text.find("packets in flows: 2"), std::string::npos) << out.text;
}

// Links plover does not decode, and frames whose EtherType names the other IP
// version than the header's, are read and counted as not IP.
TEST(BastionReading, UndecodedLinksAndDisagreeingVersionsAreNotIp) {
    PcapRecord frame;
    // 0x45 is also how a plain IPv4 header begins, so a reader that ignored the link type could
    // take these bytes for IP.
    frame.frame = Bytes(40, 0x45);
    for (uint32_t dlt : {107u, 195u, 271u}) {
        SCOPED_TRACE("DLT " + std::to_string(dlt));
        PcapOptions o;
        o.linktype = dlt;
        Output out = run_bastion(pcap_file({frame, frame, frame}, o), "t.pcap", "-q -s");
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_NE(out.text.find("packets read: 3"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find("not IPv4 or IPv6: 3"), std::string::npos) << out.text;
    }

    // Bytes 12 and 13 of an Ethernet frame are its EtherType. Writing 0x86DD over an IPv4
    // packet's, and 0x0800 over an IPv6 one's, leaves the rest of each frame as built.
    Bytes v4_as_v6 = udp("10.0.0.1", "192.0.2.1", 5000, 53, "abcd").build();
    v4_as_v6[12] = 0x86;
    v4_as_v6[13] = 0xDD;
    PacketBuilder v6;
    v6.eth().ipv6("2001:db8::1", "2001:db8::2").udp(5000, 53).payload("abcd");
    Bytes v6_as_v4 = v6.build();
    v6_as_v4[12] = 0x08;
    v6_as_v4[13] = 0x00;
    std::vector<PcapRecord> records(2);
    records[0].frame = v4_as_v6;
    records[1].frame = v6_as_v4;
    Output out = run_bastion(pcap_file(records), "t.pcap", "-s");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.rows.size(), 1u) << out.text;   // the header alone: no flow of 0.0.0.0
    EXPECT_NE(out.text.find("not IPv4 or IPv6: 2"), std::string::npos) << out.text;
}

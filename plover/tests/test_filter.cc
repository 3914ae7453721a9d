// The one BPF filter: what trace_apply_filter says of a packet read, the
// trace's filter option says of the same packet, for every kind of link.
#include <gtest/gtest.h>

#include "packet_builder.h"
#include "plover_int.h"
#include "test_formats_fixtures.h"

using namespace suite_testing;
using namespace plover_fixtures;

namespace {

// A trace of one link type: a UDP datagram to port 53, then a TCP segment to
// port 80.
std::string two_packet_trace(const TempDir &dir, uint32_t linktype, bool ethernet) {
    std::vector<PcapRecord> recs(2);
    for (int i = 0; i < 2; i++) {
        PacketBuilder b;
        if (ethernet) b.eth();
        b.ipv4("10.1.0.1", "10.1.0.2");
        if (i == 0)
            b.udp(33000, 53).payload("query");
        else
            b.tcp(33000, 80).payload("GET ");
        recs[i].sec = uint32_t(i);
        recs[i].frame = b.build();
    }
    PcapOptions o;
    o.linktype = linktype;
    return dir.write("trace" + std::to_string(linktype) + ".pcap", pcap_file(recs, o));
}

}  // namespace

TEST(Filter, ThePacketsFilterAndTheTracesOptionAgreeOnEveryLink) {
    struct Case {
        const char *what;
        uint32_t linktype;   // of the pcap file
        bool ethernet;
        const char *expression;
        int verdicts[2];     // trace_apply_filter on each packet
    } cases[] = {
        {"Ethernet", 1, true, "udp port 53", {1, 0}},
        {"raw IP, whose pcap link type is no DLT of this system", 101, false, "udp port 53", {1, 0}},
        {"raw IP, the other transport", 101, false, "tcp", {0, 1}},
        {"a field raw IP frames do not have", 101, false, "ether host 02:00:00:00:00:01", {-1, -1}},
        {"a link type libpcap cannot filter", 147, false, "udp", {-1, -1}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = two_packet_trace(dir, c.linktype, c.ethernet);

        plover_filter_t *filter = trace_create_filter(c.expression);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(trace_check_filter(filter), 0);   // every expression here compiles for Ethernet
        plover_t *trace = trace_create(path.c_str());
        ASSERT_EQ(trace_start(trace), 0) << trace_get_err(trace).problem;
        plover_packet_t *packet = trace_create_packet();
        for (int i = 0; i < 2; i++) {
            ASSERT_GT(trace_read_packet(trace, packet), 0);
            EXPECT_EQ(trace_apply_filter(filter, packet), c.verdicts[i]) << i << ": " << trace_get_filter_error(filter);
        }
        trace_destroy_packet(packet);
        trace_destroy(trace);
        trace_destroy_filter(filter);

        ReadResult r = read_all(path, [&](plover_t *t) {
            ASSERT_EQ(trace_config(t, TRACE_OPTION_FILTER, (void *)c.expression), 0);
        });
        if (c.verdicts[0] < 0) {
            // an expression that cannot be run over the packets fails the read, saying why
            EXPECT_EQ(r.failed, READ);
            EXPECT_EQ(r.error.rfind("bad filter \"" + std::string(c.expression) + "\": ", 0), 0u) << r.error;
            continue;
        }
        EXPECT_EQ(r.failed, OK) << r.error;
        ASSERT_EQ(r.packets.size(), 1u);
        EXPECT_EQ(r.packets[0].frame[c.ethernet ? 23 : 9], c.verdicts[0] ? 17 : 6);   // the IPv4 protocol field
    }
}

TEST(Filter, AWrongExpressionIsToldBeforeAnyPacket) {
    plover_filter_t *filter = trace_create_filter("udp port banana");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(trace_check_filter(filter), -1);
    EXPECT_NE(std::string(trace_get_filter_error(filter)), "");
    EXPECT_EQ(std::string(trace_get_filter_expression(filter)), "udp port banana");
    trace_destroy_filter(filter);
    EXPECT_EQ(trace_create_filter(nullptr), nullptr);
}

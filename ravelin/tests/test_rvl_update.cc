// Folding packets into the observation record, through real frames built
// with the shared packet builder and read back by the capture layer.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <plover.h>

#include "packet_builder.h"
#include "ravelin.h"

using namespace suite_testing;

namespace {

const char *const CLIENT = "10.0.0.1";
const char *const SERVER = "10.0.0.2";

uint32_t addr(const char *text) {
    uint32_t a = 0;
    inet_pton(AF_INET, text, &a);
    return a;
}

// The record's word for the given wire bytes.
uint32_t word(Bytes b) {
    b.resize(4, 0);
    uint32_t w;
    std::memcpy(&w, b.data(), 4);
    return w;
}

// A TCP segment of the client (dir 0) or of the server (dir 1).
Bytes segment(int dir, uint32_t seq, uint8_t flags, const std::string &data = "") {
    PacketBuilder b;
    b.eth();
    if (dir == 0)
        b.ipv4(CLIENT, SERVER).tcp(40000, 80, seq, 0, flags);
    else
        b.ipv4(SERVER, CLIENT).tcp(80, 40000, seq, 0, flags);
    if (!data.empty()) b.payload(data);
    return b.build();
}

Bytes datagram(const char *src, const char *dst, uint16_t sport, uint16_t dport, const Bytes &data) {
    return PacketBuilder().eth().ipv4(src, dst).udp(sport, dport).payload(data).build();
}

class Update : public ::testing::Test {
protected:
    void SetUp() override { rvl_init_data(&rec); }

    // Each frame gets a packet of its own, sized to the frame, so that a read
    // beyond the captured bytes is a read beyond the allocation.
    int feed(const Bytes &frame, uint8_t dir, plover_linktype_t link = TRACE_TYPE_ETH) {
        plover_packet_t *packet = trace_create_packet();
        EXPECT_NE(packet, nullptr);
        trace_construct_packet(packet, link, frame.data(), static_cast<uint16_t>(frame.size()));
        last_payload_length = trace_get_payload_length(packet);
        int r = rvl_update_data(packet, &rec, dir);
        trace_destroy_packet(packet);
        return r;
    }

    rvl_data_t rec;
    size_t last_payload_length = 0;
};

TEST_F(Update, InitClearsEverything) {
    std::memset(&rec, 0xa5, sizeof(rec));
    rvl_init_data(&rec);
    rvl_data_t zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&rec, &zero, sizeof(rec)), 0);
}

TEST_F(Update, HandshakeThenSplitRequestThenRetransmission) {
    EXPECT_EQ(feed(segment(0, 1000, SYN), 0), 0);
    EXPECT_EQ(rec.trans_proto, 6);
    EXPECT_EQ(rec.server_port, 80);
    EXPECT_EQ(rec.client_port, 40000);
    EXPECT_TRUE(rec.seen_syn[0]);
    EXPECT_EQ(rec.seqno[0], 1001u);
    EXPECT_EQ(feed(segment(1, 5000, SYN | ACK), 1), 0);
    EXPECT_EQ(rec.seqno[1], 5001u);
    EXPECT_EQ(feed(segment(0, 1001, ACK), 0), 0);
    EXPECT_EQ(rec.payload_len[0], 0u);

    EXPECT_EQ(feed(segment(0, 1001, PSH | ACK, "GE"), 0), 1);
    EXPECT_EQ(rec.payload[0], word({0x47, 0x45, 0x00, 0x00}));
    EXPECT_EQ(rec.payload_len[0], 2u);
    EXPECT_EQ(rec.ips[0], addr(CLIENT));
    EXPECT_EQ(rec.ips[1], addr(SERVER));

    // the rest of the request lies after the first byte: only counted
    EXPECT_EQ(feed(segment(0, 1003, PSH | ACK, "T / HTTP/1.1\r\n"), 0), 0);
    EXPECT_EQ(rec.payload_len[0], 2u);
    EXPECT_EQ(rec.observed[0], 16u);

    // a retransmission from the first byte, carrying more, is recorded again
    EXPECT_EQ(feed(segment(0, 1001, PSH | ACK, "GET / HTTP"), 0), 1);
    EXPECT_EQ(rec.payload[0], word({'G', 'E', 'T', ' '}));
    EXPECT_EQ(rec.payload_len[0], 10u);
    EXPECT_EQ(rec.observed[0], 26u);

    // a segment lying before the expected first byte replaces it too
    EXPECT_EQ(feed(segment(0, 1000, PSH | ACK, "x"), 0), 1);
    EXPECT_EQ(rec.payload[0], word({'x'}));
    EXPECT_EQ(rec.payload_len[0], 1u);

    // the server's answer fills direction 1 only
    EXPECT_EQ(feed(segment(1, 5001, PSH | ACK, "HTTP/1.1 200 OK\r\n"), 1), 1);
    EXPECT_EQ(rec.payload[1], word({'H', 'T', 'T', 'P'}));
    EXPECT_EQ(rec.payload_len[1], 17u);
    EXPECT_EQ(rec.payload_len[0], 1u);
}

TEST_F(Update, ResetPayloadIsRecordedWhateverItsNumber) {
    feed(segment(0, 1000, SYN), 0);
    EXPECT_EQ(feed(segment(0, 1001, PSH | ACK, "HELO"), 0), 1);
    EXPECT_EQ(feed(segment(0, 900000, RST | ACK, "bye"), 0), 1);
    EXPECT_EQ(rec.payload[0], word({'b', 'y', 'e'}));
    EXPECT_EQ(rec.payload_len[0], 3u);
}

TEST_F(Update, ResetFirstLeavesThePortsOpen) {
    EXPECT_EQ(feed(segment(1, 7, RST | ACK), 1), 0);
    EXPECT_EQ(rec.trans_proto, 6);
    EXPECT_EQ(rec.server_port, 0);
    EXPECT_EQ(rec.client_port, 0);
    EXPECT_FALSE(rec.seen_syn[1]);
    feed(segment(0, 1000, SYN), 0);
    EXPECT_EQ(rec.server_port, 80);
    EXPECT_EQ(rec.client_port, 40000);
}

TEST_F(Update, PickedUpMidStream) {
    // a pure acknowledgement first: no payload and no sequence base
    EXPECT_EQ(feed(segment(1, 70000, ACK), 1), 0);
    EXPECT_FALSE(rec.seen_syn[1]);
    EXPECT_EQ(rec.payload_len[1], 0u);
    // the server's port is the destination of that first segment: the client's
    EXPECT_EQ(rec.server_port, 40000);

    EXPECT_EQ(feed(segment(1, 70000, PSH | ACK, "+OK ready"), 1), 1);
    EXPECT_TRUE(rec.seen_syn[1]);
    EXPECT_EQ(rec.seqno[1], 70000u);
    EXPECT_EQ(feed(segment(0, 300, PSH | ACK, "USER x"), 0), 1);
    EXPECT_EQ(rec.seqno[0], 300u);
    // later data of either side is only counted
    EXPECT_EQ(feed(segment(1, 70009, PSH | ACK, "+OK more"), 1), 0);
    EXPECT_EQ(rec.payload[1], word({'+', 'O', 'K', ' '}));
    EXPECT_EQ(rec.observed[1], 17u);
    // the addresses come from the first recorded payload, sent in direction 1
    EXPECT_EQ(rec.ips[1], addr(SERVER));
    EXPECT_EQ(rec.ips[0], addr(CLIENT));
}

TEST_F(Update, SequenceNumbersWrapAround) {
    feed(segment(0, 0xfffffffeu, SYN), 0);
    EXPECT_EQ(rec.seqno[0], 0xffffffffu);
    EXPECT_EQ(feed(segment(0, 0xffffffffu, PSH | ACK, "abcd"), 0), 1);
    // four bytes on, past the wrap: after the first byte
    EXPECT_EQ(feed(segment(0, 3, PSH | ACK, "efgh"), 0), 0);
    EXPECT_EQ(rec.payload[0], word({'a', 'b', 'c', 'd'}));
    // before it, across the wrap
    EXPECT_EQ(feed(segment(0, 0xfffffff0u, PSH | ACK, "z"), 0), 1);
    EXPECT_EQ(rec.payload[0], word({'z'}));
}

TEST_F(Update, UdpFirstFromTheServer) {
    const Bytes answer = {0x12, 0x34, 0x81, 0x80, 0x00, 0x01};
    EXPECT_EQ(feed(datagram(SERVER, CLIENT, 53, 33333, answer), 1), 1);
    EXPECT_EQ(rec.trans_proto, 17);
    EXPECT_EQ(rec.server_port, 33333);
    EXPECT_EQ(rec.client_port, 53);
    EXPECT_EQ(rec.payload[1], word({0x12, 0x34, 0x81, 0x80}));
    EXPECT_EQ(rec.payload_len[1], 6u);
    EXPECT_EQ(rec.ips[1], addr(SERVER));
    EXPECT_EQ(rec.ips[0], addr(CLIENT));

    // the first datagram of a direction stays; later ones are counted
    EXPECT_EQ(feed(datagram(SERVER, CLIENT, 53, 33333, {0xaa, 0xbb, 0xcc}), 1), 0);
    EXPECT_EQ(rec.payload[1], word({0x12, 0x34, 0x81, 0x80}));
    EXPECT_EQ(rec.payload_len[1], 6u);
    EXPECT_EQ(rec.observed[1], 9u);
    // the other direction still records its first
    EXPECT_EQ(feed(datagram(CLIENT, SERVER, 33333, 53, {0x01, 0x02}), 0), 1);
    EXPECT_EQ(rec.payload[0], word({0x01, 0x02}));
}

TEST_F(Update, ByteCapStopsCounting) {
    const Bytes big(1400, 0x55);
    for (int i = 1; i <= 24; i++) feed(datagram(CLIENT, SERVER, 5000, 6000, big), 0);
    EXPECT_EQ(rec.observed[0], 33600u);
    EXPECT_EQ(feed(datagram(CLIENT, SERVER, 5000, 6000, big), 0), 0);
    EXPECT_EQ(rec.observed[0], 33600u);

    // beyond the cap a TCP direction is not looked at at all, not even for ports
    rvl_init_data(&rec);
    rec.observed[0] = RVL_OBSERVED_CAP + 1;
    rvl_data_t before;
    std::memcpy(&before, &rec, sizeof(rec));
    EXPECT_EQ(feed(segment(0, 1000, SYN), 0), 0);
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof(rec)), 0);
    // at exactly the cap it is still counted
    rec.observed[0] = RVL_OBSERVED_CAP;
    EXPECT_EQ(feed(segment(0, 1000, PSH | ACK, "abc"), 0), 1);
    EXPECT_EQ(rec.observed[0], RVL_OBSERVED_CAP + 3);
}

TEST_F(Update, IcmpIsCountedButNeverRecorded) {
    const Bytes echo = PacketBuilder().eth().ipv4(CLIENT, SERVER).icmp(8, 0, 0x00010001).payload(Bytes(56, 1)).build();
    uint32_t counted = 0;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(feed(echo, 0), 0);
        counted += static_cast<uint32_t>(last_payload_length);
    }
    EXPECT_EQ(rec.trans_proto, 1);
    EXPECT_EQ(rec.observed[0], counted);
    EXPECT_EQ(rec.payload_len[0], 0u);
    EXPECT_EQ(rec.payload[0], 0u);
    EXPECT_EQ(rec.ips[0], 0u);
    EXPECT_EQ(rec.server_port, 0);
}

TEST_F(Update, Ipv6PayloadWithoutAddresses) {
    const Bytes frame =
        PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").tcp(40000, 443, 10, 0, PSH | ACK).payload(Bytes{0x16, 0x03, 0x01, 0x02, 0x00}).build();
    EXPECT_EQ(feed(frame, 0), 1);
    EXPECT_EQ(rec.trans_proto, 6);
    EXPECT_EQ(rec.payload[0], word({0x16, 0x03, 0x01, 0x02}));
    EXPECT_EQ(rec.payload_len[0], 5u);
    EXPECT_EQ(rec.ips[0], 0u);
    EXPECT_EQ(rec.ips[1], 0u);
    EXPECT_EQ(rec.server_port, 443);
}

TEST_F(Update, DirectionOneFirstSetsTheAddressesByDirection) {
    EXPECT_EQ(feed(datagram("192.0.2.7", "198.51.100.9", 123, 123, Bytes(48, 0x23)), 1), 1);
    EXPECT_EQ(rec.ips[1], addr("192.0.2.7"));
    EXPECT_EQ(rec.ips[0], addr("198.51.100.9"));
    // a later payload of direction 0 leaves them
    EXPECT_EQ(feed(datagram("10.9.9.9", "10.8.8.8", 123, 123, Bytes(48, 0x24)), 0), 1);
    EXPECT_EQ(rec.ips[0], addr("198.51.100.9"));
}

TEST_F(Update, DirectionOutOfRangeChangesNothing) {
    feed(segment(0, 1000, SYN), 0);
    for (uint8_t dir : {uint8_t(2), uint8_t(3), uint8_t(255)}) {
        rvl_data_t before;
    std::memcpy(&before, &rec, sizeof(rec));
        EXPECT_EQ(feed(segment(0, 1001, PSH | ACK, "GET / HTTP/1.1\r\n"), dir), 0);
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof(rec)), 0) << int(dir);
    }
    EXPECT_EQ(rvl_update_data(nullptr, &rec, 0), 0);
}

TEST_F(Update, ShortSnapshotIsNeverReadPast) {
    // ten payload bytes stated, two captured
    const Bytes whole = segment(0, 5, PSH | ACK, "GET /abcde");
    const Bytes cut(whole.begin(), whole.end() - 8);
    EXPECT_EQ(feed(cut, 0), 1);
    EXPECT_EQ(rec.payload_len[0], 10u);
    EXPECT_EQ(rec.payload[0], word({'G', 'E'}));
    // nothing of the payload captured at all
    rvl_init_data(&rec);
    const Bytes header_only(whole.begin(), whole.end() - 10);
    EXPECT_EQ(feed(header_only, 0), 1);
    EXPECT_EQ(rec.payload_len[0], 10u);
    EXPECT_EQ(rec.payload[0], 0u);
}

TEST_F(Update, TruncatedTransportHeaders) {
    // a TCP header cut to 12 bytes: the transport is known, nothing else
    const Bytes whole = segment(0, 5, PSH | ACK, "GET ");
    const Bytes cut(whole.begin(), whole.begin() + 14 + 20 + 12);
    EXPECT_EQ(feed(cut, 0), 0);
    EXPECT_EQ(rec.server_port, 0);
    EXPECT_EQ(rec.payload_len[0], 0u);
    // a UDP header cut to 6 bytes
    rvl_init_data(&rec);
    const Bytes d = datagram(CLIENT, SERVER, 5000, 53, Bytes(20, 1));
    const Bytes dcut(d.begin(), d.begin() + 14 + 20 + 6);
    EXPECT_EQ(feed(dcut, 0), 0);
    EXPECT_EQ(rec.server_port, 0);
    EXPECT_EQ(rec.payload_len[0], 0u);
}

TEST_F(Update, OtherTransportsAreCountedOnly) {
    const Bytes gre = PacketBuilder().eth().ipv4(CLIENT, SERVER).ip_proto(47).payload(Bytes(40, 0x11)).build();
    EXPECT_EQ(feed(gre, 0), 0);
    EXPECT_EQ(rec.trans_proto, 47);
    EXPECT_EQ(rec.payload_len[0], 0u);
    EXPECT_EQ(rec.ips[0], 0u);
}

// The whole road for one flow: packets in, a name out.
class Road : public Update {
protected:
    void SetUp() override {
        Update::SetUp();
        ASSERT_EQ(rvl_init_library(), 0);
    }
    void TearDown() override { rvl_free_library(); }
    std::string name() { return rvl_guess_protocol(&rec)->name; }
};

TEST_F(Road, HttpExchangeIsNamedHttp) {
    feed(segment(0, 1000, SYN), 0);
    feed(segment(1, 5000, SYN | ACK), 1);
    feed(segment(0, 1001, ACK), 0);
    feed(segment(0, 1001, PSH | ACK, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"), 0);
    feed(segment(1, 5001, PSH | ACK, "HTTP/1.1 200 OK\r\n"), 1);
    feed(segment(0, 1028, FIN | ACK), 0);
    EXPECT_EQ(name(), "HTTP");
}

TEST_F(Road, Icmpv6FlowIsNamedIcmp) {
    const Bytes echo = PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").icmp6(128, 0, 0x00010001).payload(Bytes(8, 7)).build();
    feed(echo, 0);
    EXPECT_EQ(rec.trans_proto, 58);
    EXPECT_EQ(name(), "ICMP");
    EXPECT_EQ(rvl_guess_protocol(&rec), rvl_icmp);
}

TEST_F(Road, NothingSeenIsUnsupported) { EXPECT_EQ(name(), "Unsupported"); }

}  // namespace

// The flow manager through real frames: keys, matching, ICMP errors, TCP
// state, expiry and the segment reorderer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "packet_builder.h"
#include "plover_int.h"
#include "slab_pool.h"
#include "tcp_reorder.h"
#include "tessel.h"

using suite_testing::ACK;
using suite_testing::Bytes;
using suite_testing::FIN;
using suite_testing::PacketBuilder;
using suite_testing::RST;
using suite_testing::SYN;

namespace {

// Gives the address in network byte order, the form the FlowId constructor and
// tsl_find_managed_flow are called with here. The result of inet_pton is not looked at, so the
// text must be a valid dotted IPv4 address.
uint32_t ip4(const char *text) {
    uint32_t a;
    inet_pton(AF_INET, text, &a);
    return a;
}

// Owns one library packet built from a builder's frame; the unique_ptr hands it to
// trace_destroy_packet when the object goes out of scope, so pointers taken with get() must not
// outlive it.
struct Packet {
    std::unique_ptr<plover_packet_t, void (*)(plover_packet_t *)> p{trace_create_packet(), trace_destroy_packet};
    explicit Packet(const PacketBuilder &b, double ts = 0) {
        Bytes frame = b.build();
        trace_construct_packet(p.get(), plover_linktype_t(b.plover_linktype()), frame.data(), uint16_t(frame.size()));
        // Splits the time into whole seconds and the rest in nanoseconds: 10.25 becomes tv_sec 10
        // and tv_nsec 250000000. The seconds must be stored first because the next line subtracts
        // them.
        p->ts.tv_sec = time_t(ts);
        p->ts.tv_nsec = long((ts - double(p->ts.tv_sec)) * 1e9);
    }
    plover_packet_t *get() { return p.get(); }
};

// Every test starts from an empty manager and leaves nothing behind.
class Tessel : public ::testing::Test {
protected:
    // Tests set options without clearing them and expect the first flow to have number 0, so the
    // reset has to bring back the options and the numbering as well as empty the table.
    void SetUp() override { tsl_reset(); }
    void TearDown() override { tsl_reset(); }

    // Sends one frame through the matcher. The packet is destroyed on return, while the flow stays
    // with the manager until it is expired and released. Without is_new the answer goes to a
    // local, so the matcher gets a valid pointer either way.
    Flow *match(const PacketBuilder &b, uint8_t dir, bool *is_new = nullptr, double ts = 0) {
        Packet pkt(b, ts);
        bool dummy = false;
        return tsl_match_packet_to_flow(pkt.get(), dir, is_new ? is_new : &dummy);
    }
    void set(tsl_config_t opt, bool v) { ASSERT_EQ(tsl_set_config_option(opt, &v), 1); }
    // Drains everything; each flow returned is released.
    std::vector<uint64_t> drain(double ts, bool force) {
        // Without force the loop ends at the first call that finds no flow due, so the size of the
        // result tells how many were due at ts. The number is read before the release, after which
        // f must not be used.
        std::vector<uint64_t> ids;
        while (Flow *f = tsl_expire_next_flow(ts, force)) {
            ids.push_back(f->id.get_id_num());
            tsl_release_flow(f);
        }
        return ids;
    }
    // Feeds only a TCP header to the state machine; no lookup takes place. The flow is given by
    // pointer, so the fixed addresses and ports need not be those of f, and tests use this on
    // flows with other ports too.
    void flags(Flow *f, uint8_t tcp_flags, uint8_t dir, double ts = 1) {
        PacketBuilder b;
        b.ipv4("10.0.0.1", "192.0.2.1").tcp(40000, 80, 0, 0, tcp_flags);
        Packet pkt(b);
        tsl_check_tcp_flags(f, trace_get_tcp(pkt.get()), dir, ts);
    }
};

// The client's side of the connection that tcp_in answers. The direction is not part of the frame:
// callers pass 0 with this one and 1 with tcp_in.
PacketBuilder tcp_out(uint8_t fl) {
    PacketBuilder b;
    b.eth().ipv4("10.0.0.1", "192.0.2.1").tcp(40000, 80, 1000, 0, fl);
    return b;
}
// The reverse of tcp_out, with addresses and ports swapped; it acknowledges 1001, one past the
// 1000 that tcp_out sends, since a SYN takes one sequence number.
PacketBuilder tcp_in(uint8_t fl) {
    PacketBuilder b;
    b.eth().ipv4("192.0.2.1", "10.0.0.1").tcp(80, 40000, 5000, 1001, fl);
    return b;
}
PacketBuilder udp(const char *src, const char *dst, uint16_t sport, uint16_t dport) {
    PacketBuilder b;
    b.eth().ipv4(src, dst).udp(sport, dport).payload("x");
    return b;
}

}  // namespace

TEST(FlowIdTest, IdentityIgnoresNumberAndDirectionButNotVlanOrProtocol) {
    // The arguments are external address, local address, external port, local port, protocol,
    // VLAN, flow number and direction. Between a and b only the last two differ, and neither may
    // take part in equality or order.
    FlowId a(ip4("192.0.2.1"), ip4("10.0.0.1"), 80, 40000, 6, 0, 1, 0);
    FlowId b(ip4("192.0.2.1"), ip4("10.0.0.1"), 80, 40000, 6, 0, 99, 1);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b || b < a);
    FlowId vlan(ip4("192.0.2.1"), ip4("10.0.0.1"), 80, 40000, 6, 7, 1, 0);
    FlowId udp(ip4("192.0.2.1"), ip4("10.0.0.1"), 80, 40000, 17, 0, 1, 0);
    EXPECT_FALSE(a == vlan);
    EXPECT_FALSE(a == udp);
    EXPECT_TRUE(a < vlan);
    uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    FlowId six(v6, v6, 80, 40000, 6, 0, 0, 0);
    // The highest IPv4 address still has to sort before an IPv6 key, so the family must decide the
    // order ahead of the address bytes.
    FlowId four(ip4("255.255.255.255"), ip4("255.255.255.255"), 80, 40000, 6, 0, 0, 0);
    EXPECT_TRUE(four < six);
    EXPECT_FALSE(six < four);
}

TEST(FlowIdTest, ServerAndClientFollowTheFirstPacketsDirection) {
    // The last argument is the direction of the first packet. With 0 the local side opened the
    // flow, so the external end is the server; with 1 the outside opened it and the local end,
    // port 40000, is the server.
    FlowId out(ip4("192.0.2.1"), ip4("10.0.0.1"), 80, 40000, 6, 0, 0, 0);
    FlowId in(ip4("192.0.2.1"), ip4("10.0.0.1"), 80, 40000, 6, 0, 0, 1);
    // 46 bytes hold the longest IPv6 text with its terminator, so the same buffer serves both
    // families.
    char text[46];
    EXPECT_EQ(out.get_server_port(), 80);
    EXPECT_EQ(out.get_server_ip(), ip4("192.0.2.1"));
    out.get_client_ip_str(text);
    EXPECT_STREQ(text, "10.0.0.1");
    EXPECT_EQ(in.get_server_port(), 40000);
    EXPECT_EQ(in.get_server_ip(), ip4("10.0.0.1"));
    EXPECT_EQ(in.get_external_port(), 80);
    EXPECT_EQ(in.get_server_ip6(), nullptr);
    in.get_server_ip_str(nullptr);   // writes nothing, does not crash

    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    FlowId six(a, b, 443, 50000, 6, 0, 0, 0);
    // The getters of the other family answer with an empty value instead of failing: 0 for the
    // IPv4 address of an IPv6 key, and above a null pointer for the IPv6 address of an IPv4 key.
    EXPECT_EQ(six.get_server_ip(), 0u);
    six.get_server_ip_str(text);
    EXPECT_STREQ(text, "2001:db8::1");
    EXPECT_EQ(std::memcmp(six.get_local_ip6(), b, 16), 0);
}

// A live IPv6 flow keeps its addresses apart from its key: flows of both
// families whose addresses share their low bytes, on the same ports, stay
// apart and answer with their own addresses, also after one of them ends
// and a new flow takes the place its addresses had.
TEST_F(Tessel, IPv6AndIPv4FlowsWithTheSameLowBytesStayApart) {
    struct Case {
        const char *what;
        bool v6;
        const char *local, *external;
    };
    const std::vector<Case> cases = {
        {"IPv6 (ends first)", true, "2001:db8::a00:1", "2001:db8::c000:201"},
        {"IPv4 of the same low bytes", false, "10.0.0.1", "192.0.2.1"},
        {"IPv4-mapped IPv6", true, "::ffff:10.0.0.1", "::ffff:192.0.2.1"},
        {"IPv6 of other high bytes", true, "2001:db9::a00:1", "2001:db8::c000:201"},
        {"IPv6 with the addresses swapped", true, "2001:db8::c000:201", "2001:db8::a00:1"},
        {"IPv6 (comes after the first ends)", true, "2001:db8::1", "2001:db8::2"},
    };
    // Builds the outbound datagram of a case or, with reply set, its answer with both addresses
    // and ports swapped, which must lead to the same flow when matched in direction 1.
    auto packet = [](const Case &c, bool reply) {
        PacketBuilder b;
        b.eth();
        const char *src = reply ? c.external : c.local, *dst = reply ? c.local : c.external;
        if (c.v6)
            b.ipv6(src, dst);
        else
            b.ipv4(src, dst);
        b.udp(reply ? 53 : 40000, reply ? 40000 : 53).payload("x");
        return b;
    };
    // Reads the addresses back through the flow's own key, both as text and as raw bytes, so a
    // flow that picked up another one's stored address fails here even if the lookup found the
    // right pointer.
    auto check = [&](const Case &c, Flow *f) {
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(f->id.get_ip_version(), c.v6 ? 6 : 4) << c.what;
        char text[46];
        f->id.get_local_ip_str(text);
        EXPECT_STREQ(text, c.local) << c.what;
        f->id.get_external_ip_str(text);
        EXPECT_STREQ(text, c.external) << c.what;
        if (c.v6) {
            uint8_t local[16];
            inet_pton(AF_INET6, c.local, local);
            EXPECT_EQ(std::memcmp(f->id.get_local_ip6(), local, 16), 0) << c.what;
        } else {
            EXPECT_EQ(f->id.get_local_ip(), ip4(c.local)) << c.what;
        }
        EXPECT_EQ(f->id.get_local_port(), 40000) << c.what;
    };

    std::vector<Flow *> flows;
    // Stops one short of the end, since the last case must come only after the first flow has been
    // released.
    for (size_t i = 0; i + 1 < cases.size(); i++) {
        bool is_new = false;
        Flow *f = match(packet(cases[i], false), 0, &is_new);
        EXPECT_TRUE(is_new) << cases[i].what;
        check(cases[i], f);
        EXPECT_EQ(match(packet(cases[i], true), 1), f) << cases[i].what;
        // Refresh times rise from 1 to 5 in the order of the cases, which makes flows[0] the one
        // that forced expiry takes first.
        tsl_update_flow_expiry_timeout(f, double(1 + i));
        flows.push_back(f);
    }

    // the first, refreshed longest ago, ends; a new IPv6 flow comes
    Flow *ended = tsl_expire_next_flow(10, true);
    // Long UDP flows last 120 seconds after a refresh, so this one, refreshed at 1, is not due at
    // 10; it comes out only because expiry is forced.
    ASSERT_EQ(ended, flows[0]);
    tsl_release_flow(ended);
    bool is_new = false;
    Flow *later = match(packet(cases.back(), false), 0, &is_new);
    EXPECT_TRUE(is_new);
    check(cases.back(), later);

    // Starts at 1 because flows[0] points to a released flow. The others must still be found and
    // still show their own addresses after the new flow has come in.
    for (size_t i = 1; i < flows.size(); i++) {
        EXPECT_EQ(match(packet(cases[i], true), 1, &is_new), flows[i]) << cases[i].what;
        EXPECT_FALSE(is_new) << cases[i].what;
        check(cases[i], flows[i]);
    }
    // The key of the ended flow must be gone from the table, so the same packet opens a new flow
    // instead of finding the old one.
    Flow *again = match(packet(cases[0], false), 0, &is_new);
    EXPECT_TRUE(is_new);
    check(cases[0], again);
    // Five flows were opened, one ended and two were added, which makes six, the number of cases.
    EXPECT_EQ(tsl_active_flow_count(), cases.size());
}

// Matching and TCP state are separate steps: match finds or creates the flow, and flags then moves
// its state. A new flow therefore stays in FLOW_STATE_NEW until its SYN has been passed to flags.
TEST_F(Tessel, OneTcpConnectionIsOneFlowThroughItsStates) {
    bool is_new = false;
    Flow *f = match(tcp_out(SYN), 0, &is_new);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(f->flow_state, FLOW_STATE_NEW);
    EXPECT_EQ(f->id.get_id_num(), 0u);
    flags(f, SYN, 0);
    EXPECT_EQ(f->flow_state, FLOW_STATE_CONN);
    EXPECT_EQ(match(tcp_in(SYN | ACK), 1, &is_new), f);
    EXPECT_FALSE(is_new);
    flags(f, SYN | ACK, 1);
    EXPECT_EQ(f->flow_state, FLOW_STATE_ESTAB);
    flags(f, SYN, 0);   // a retransmitted SYN changes nothing
    EXPECT_EQ(f->flow_state, FLOW_STATE_ESTAB);
    EXPECT_EQ(match(tcp_out(ACK), 0), f);
    flags(f, FIN | ACK, 0);
    EXPECT_EQ(f->flow_state, FLOW_STATE_HALFCLOSE);
    flags(f, FIN | ACK, 1);
    EXPECT_EQ(f->flow_state, FLOW_STATE_CLOSE);
    // With the timewait option unset a closed flow is due at the time of its refresh, so an
    // unforced call at the same second 10 returns it.
    tsl_update_flow_expiry_timeout(f, 10);
    Flow *done = tsl_expire_next_flow(10, false);
    EXPECT_EQ(done, f);
    EXPECT_TRUE(done->expired);
    tsl_release_flow(done);
    EXPECT_EQ(tsl_active_flow_count(), 0u);
}

TEST_F(Tessel, TimewaitHoldsAClosedFlowFor120Seconds) {
    set(TSL_CONFIG_TCP_TIMEWAIT, true);
    Flow *f = match(tcp_out(SYN), 0);
    ASSERT_NE(f, nullptr);
    // A FIN from each side closes the flow. With the option set, the refresh at 10 makes it due at
    // 10 + 120 = 130, so 129.9 finds nothing and 130 takes it.
    flags(f, FIN, 0);
    flags(f, FIN, 1);
    tsl_update_flow_expiry_timeout(f, 10);
    EXPECT_EQ(tsl_expire_next_flow(129.9, false), nullptr);
    EXPECT_EQ(drain(130, false).size(), 1u);
}

TEST_F(Tessel, OnlyASynStartsATcpFlowUnlessAnystart) {
    EXPECT_EQ(match(tcp_in(SYN | ACK), 1), nullptr);
    EXPECT_EQ(match(tcp_out(ACK), 0), nullptr);
    // Ports of 0 on both sides are refused even with a SYN, so the rejection here comes from the
    // ports and not from the flags.
    PacketBuilder no_ports;
    no_ports.eth().ipv4("10.0.0.1", "192.0.2.1").tcp(0, 0, 1, 0, SYN);
    EXPECT_EQ(match(no_ports, 0), nullptr);
    set(TSL_CONFIG_TCP_ANYSTART, true);
    Flow *f = match(tcp_in(SYN | ACK), 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->flow_state, FLOW_STATE_ANYSTART);
    // The three refused packets must not have used up flow numbers: the first flow made gets 0 and
    // the next one 1.
    EXPECT_EQ(f->id.get_id_num(), 0u);
    Flow *g = match(udp("10.0.0.1", "192.0.2.9", 1, 2), 0);
    EXPECT_EQ(g->id.get_id_num(), 1u);
}

TEST_F(Tessel, FlagCombinations) {
    Flow *f = match(tcp_out(SYN), 0);
    // When both flags are set RST wins over SYN, and the flow is marked as having seen a reset.
    flags(f, SYN | RST, 0);
    EXPECT_EQ(f->flow_state, FLOW_STATE_RESET);
    EXPECT_TRUE(f->saw_rst);
    PacketBuilder other;
    other.eth().ipv4("10.0.0.2", "192.0.2.1").tcp(40001, 80, 1, 0, SYN);
    Flow *g = match(other, 0);
    // With SYN and FIN together the state follows the SYN, while the FIN is still recorded for
    // direction 0; a FIN from one side alone does not close the flow.
    flags(g, FIN | SYN, 0);
    EXPECT_EQ(g->flow_state, FLOW_STATE_CONN);
    EXPECT_TRUE(g->dir_info[0].saw_fin);
    flags(g, RST, 2);   // a direction above 1 changes nothing
    EXPECT_EQ(g->flow_state, FLOW_STATE_CONN);
}

TEST_F(Tessel, EchoRequestAndReplyAreOneFlow) {
    PacketBuilder req, rep;
    // The request and reply differ in the upper half of the third argument, 0x1234 against 0x5678,
    // and must still share a flow, so that value cannot be part of the key.
    req.eth().ipv4("10.0.0.1", "192.0.2.1").icmp(8, 0, 0x12340001);
    rep.eth().ipv4("192.0.2.1", "10.0.0.1").icmp(0, 0, 0x56780001);
    bool is_new = false;
    Flow *f = match(req, 0, &is_new);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(match(rep, 1, &is_new), f);
    EXPECT_FALSE(is_new);
}

namespace {
// A port-unreachable from 192.0.2.1 quoting the datagram 10.0.0.1:5000 -> 192.0.2.1:53.
PacketBuilder unreachable_for_udp(uint8_t type = 3) {
    PacketBuilder quoted;
    quoted.ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("q");
    PacketBuilder b;
    b.eth().ipv4("192.0.2.1", "10.0.0.1").icmp(type, 3).raw(quoted.build());
    return b;
}
}  // namespace

// The error itself gets no flow, so the result is null, but its effect shows in f, the UDP flow
// found through the quoted addresses and ports.
TEST_F(Tessel, AnIcmpErrorMarksTheFlowItQuotes) {
    Flow *f = match(udp("10.0.0.1", "192.0.2.1", 5000, 53), 0);
    ASSERT_NE(f, nullptr);
    // an echo exchange between the same hosts must not absorb the error
    PacketBuilder echo;
    echo.eth().ipv4("192.0.2.1", "10.0.0.1").icmp(8, 0);
    ASSERT_NE(match(echo, 1), nullptr);
    // Starts as true so that a write of false would show. Callers must not read is_new after a
    // null result.
    bool is_new = true;
    EXPECT_EQ(match(unreachable_for_udp(), 1, &is_new), nullptr);
    EXPECT_EQ(f->flow_state, FLOW_STATE_ICMPERROR);
    EXPECT_TRUE(is_new);   // not written for a null result
}

TEST_F(Tessel, IgnoringIcmpErrorsLeavesTheFlowAlone) {
    set(TSL_CONFIG_IGNORE_ICMP_ERROR, true);
    Flow *f = match(udp("10.0.0.1", "192.0.2.1", 5000, 53), 0);
    EXPECT_EQ(match(unreachable_for_udp(), 1), nullptr);
    EXPECT_EQ(f->flow_state, FLOW_STATE_UDPLONG);
}

TEST_F(Tessel, TimeExceededReturnsTheQuotedFlowWithoutTouchingIsNew) {
    Flow *f = match(udp("10.0.0.1", "192.0.2.1", 5000, 53), 0);
    // Here a flow is returned and is_new is still left as it was. A caller that needs to tell this
    // case from a normal match has to set the flag beforehand or ask for the match reason.
    bool is_new = true;
    EXPECT_EQ(match(unreachable_for_udp(11), 1, &is_new), f);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(tsl_active_flow_count(), 1u);
}

TEST_F(Tessel, Icmp6ErrorsReachIpv6Flows) {
    PacketBuilder dgram;
    dgram.eth().ipv6("2001:db8::1", "2001:db8::2").udp(5000, 53).payload("q");
    Flow *f = match(dgram, 0);
    ASSERT_NE(f, nullptr);
    PacketBuilder quoted;
    quoted.ipv6("2001:db8::1", "2001:db8::2").udp(5000, 53).payload("q");
    PacketBuilder err;
    // ICMPv6 type 1 with code 4 is port unreachable; it has to be recognised by the ICMPv6
    // numbering and traced to the flow through the quoted IPv6 header.
    err.eth().ipv6("2001:db8::2", "2001:db8::1").icmp6(1, 4).raw(quoted.build());
    EXPECT_EQ(match(err, 1), nullptr);
    EXPECT_EQ(f->flow_state, FLOW_STATE_ICMPERROR);
    PacketBuilder echo;
    // Type 128 is the ICMPv6 echo request. It is no error and quotes nothing, so it opens a flow
    // of its own under protocol 58.
    echo.eth().ipv6("2001:db8::1", "2001:db8::2").icmp6(128, 0);
    Flow *e = match(echo, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->id.get_protocol(), 58);
}

TEST_F(Tessel, ShortUdpBecomesLongOnTheNextOutboundPacket) {
    set(TSL_CONFIG_SHORT_UDP, true);
    Flow *f = match(udp("10.0.0.1", "192.0.2.1", 5000, 53), 0);
    EXPECT_EQ(f->flow_state, FLOW_STATE_UDPSHORT);
    tsl_update_flow_expiry_timeout(f, 50);
    // A short UDP flow lasts 10 seconds after a refresh, so 50 gives 60. Once it is long the time
    // is 120 seconds, so the refresh at 55 below makes it due at 175.
    EXPECT_EQ(f->expire_time, 60);
    match(udp("10.0.0.1", "192.0.2.1", 5000, 53), 0);
    EXPECT_EQ(f->flow_state, FLOW_STATE_UDPLONG);
    tsl_update_flow_expiry_timeout(f, 55);
    EXPECT_EQ(tsl_expire_next_flow(174.9, false), nullptr);
    EXPECT_EQ(drain(175, false).size(), 1u);

    // opened by an inbound packet it needs two outbound ones
    Flow *g = match(udp("192.0.2.7", "10.0.0.1", 53, 6000), 1);
    // The inbound opener does not count towards the change: after this first outbound packet the
    // flow is still short, and the second makes it long. In the case above the opener was itself
    // outbound, so one more was enough.
    match(udp("10.0.0.1", "192.0.2.7", 6000, 53), 0);
    EXPECT_EQ(g->flow_state, FLOW_STATE_UDPSHORT);
    match(udp("10.0.0.1", "192.0.2.7", 6000, 53), 0);
    EXPECT_EQ(g->flow_state, FLOW_STATE_UDPLONG);
}

TEST_F(Tessel, VlanKeying) {
    auto tagged = [](uint16_t vlan) {
        PacketBuilder b;
        b.eth().vlan(vlan).ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("x");
        return b;
    };
    // Tags are left out of the key by default, so VLAN 10 and VLAN 20 lead to one flow. With the
    // option set, after a reset, they give two.
    EXPECT_EQ(match(tagged(10), 0), match(tagged(20), 0));
    tsl_reset();
    set(TSL_CONFIG_VLAN, true);
    Flow *a = match(tagged(10), 0);
    Flow *b = match(tagged(20), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->id.get_vlan_id(), 10);
    // A frame with no Ethernet header has no tag to read; its key gets VLAN 0 even while VLAN
    // keying is on.
    PacketBuilder raw;
    raw.ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("x");
    EXPECT_EQ(match(raw, 0)->id.get_vlan_id(), 0);
}

TEST_F(Tessel, PacketsThatBelongToNoFlow) {
    struct Case {
        const char *src;
        bool matched;
    } cases[] = {{"172.16.5.5", false}, {"172.31.0.1", false}, {"172.32.0.1", true}, {"192.168.1.1", false},
                 {"11.0.0.1", true}};
    set(TSL_CONFIG_IGNORE_RFC1918, true);
    for (const Case &c : cases)
        EXPECT_EQ(match(udp(c.src, "192.0.2.1", 5000, 53), 0) != nullptr, c.matched) << c.src;
    PacketBuilder arp;
    arp.eth().payload(Bytes(28, 0));
    EXPECT_EQ(match(arp, 0), nullptr);
    bool v = true;
    // A number that is no known option is answered with 0, where the set helper requires 1 for an
    // option that was taken.
    EXPECT_EQ(tsl_set_config_option(tsl_config_t(8), &v), 0);
    set(TSL_CONFIG_DISABLE_IPV4, true);
    // This source was matched in the loop above, so the null result can come only from the option
    // that turns IPv4 off, and it applies although the flow is already in the table.
    EXPECT_EQ(match(udp("11.0.0.1", "192.0.2.1", 5000, 53), 0), nullptr);
}

// The version nibble picks the family; a link layer that names the other
// family (or a nibble that is neither) makes the packet no IP at all.
TEST_F(Tessel, ALinkLayerAndVersionThatDisagreeAreNotIp) {
    struct Case {
        const char *what;
        PacketBuilder frame;
        uint16_t ethertype;   // written over the frame's
        uint8_t first_byte;   // of the network header, 0: as built
    } cases[] = {
        {"IPv4 header under the IPv6 EtherType", PacketBuilder().eth().ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53),
         0x86DD, 0},
        {"IPv6 header under the IPv4 EtherType", PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").udp(5000, 53),
         0x0800, 0},
        {"version 5 under the IPv4 EtherType", PacketBuilder().eth().ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53),
         0x0800, 0x55},
        {"version 5 under the IPv6 EtherType", PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").udp(5000, 53),
         0x86DD, 0x55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes frame = c.frame.build();
        // Bytes 12 and 13 of an Ethernet frame hold the EtherType, high byte first, and byte 14
        // starts the network header. 0x55 changes the version to 5 but leaves the IPv4 header
        // length at 5 words, so the version alone is wrong.
        frame[12] = uint8_t(c.ethertype >> 8);
        frame[13] = uint8_t(c.ethertype);
        if (c.first_byte) frame[14] = c.first_byte;
        Packet pkt(c.frame);
        // Fills the packet again with the altered bytes, replacing the well-formed frame the
        // constructor put there. The local frame lives until after the match.
        trace_construct_packet(pkt.get(), TRACE_TYPE_ETH, frame.data(), uint16_t(frame.size()));
        bool is_new = false;
        EXPECT_EQ(tsl_match_packet_to_flow(pkt.get(), 0, &is_new), nullptr);
        EXPECT_FALSE(is_new);
    }
    EXPECT_EQ(tsl_active_flow_count(), 0u);
}

TEST_F(Tessel, EndpointLookupFindsTheFlowFromEitherOrder) {
    Flow *f = match(udp("10.0.0.1", "192.0.2.1", 5000, 53), 0);
    // Addresses go in as network byte order and ports as plain numbers. The two ends may be given
    // either way round, but the protocol has to match: the same ends under TCP find nothing.
    EXPECT_EQ(tsl_find_managed_flow(ip4("10.0.0.1"), ip4("192.0.2.1"), 5000, 53, 17), f);
    EXPECT_EQ(tsl_find_managed_flow(ip4("192.0.2.1"), ip4("10.0.0.1"), 53, 5000, 17), f);
    EXPECT_EQ(tsl_find_managed_flow(ip4("192.0.2.1"), ip4("10.0.0.1"), 53, 5000, 6), nullptr);
}

TEST_F(Tessel, ForeachVisitsInKeyOrderAndStops) {
    match(udp("10.0.0.1", "192.0.2.1", 5003, 53), 0);
    match(udp("10.0.0.1", "192.0.2.1", 5001, 53), 0);
    match(udp("10.0.0.1", "192.0.2.1", 5002, 53), 0);
    std::vector<uint16_t> ports;
    // The value a callback returns steers the walk: a positive one goes on, 0 stops it with the
    // result 1, and a negative one stops it and becomes the result. Returning 2 shows that going
    // on does not depend on the value 1.
    auto collect = [](Flow *f, void *d) {
        static_cast<std::vector<uint16_t> *>(d)->push_back(f->id.get_local_port());
        return 2;
    };
    EXPECT_EQ(tsl_foreach_flow(collect, &ports), 1);
    EXPECT_EQ(ports, (std::vector<uint16_t>{5001, 5002, 5003}));
    EXPECT_EQ(tsl_foreach_flow([](Flow *, void *) { return -1; }, nullptr), -1);
    int calls = 0;
    EXPECT_EQ(tsl_foreach_flow([](Flow *, void *d) { ++*static_cast<int *>(d); return 0; }, &calls), 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(Tessel, SeventyThousandFlowsStayDistinctAsTheTableAndSlabsGrow) {
    // past the small slabs into huge-page ones, and a table of more than 2 MiB
    const int n = 70000;
    std::vector<Flow *> flows;
    for (int i = 0; i < n; i++) {
        char client[32];
        std::snprintf(client, sizeof client, "10.%d.%d.%d", i >> 16, (i >> 8) & 255, i & 255);
        bool is_new = false;
        Flow *f = match(udp(client, "192.0.2.1", uint16_t(1024 + i % 50000), 53), 0, &is_new);
        ASSERT_TRUE(f && is_new) << i;
        flows.push_back(f);
    }
    EXPECT_EQ(tsl_active_flow_count(), uint64_t(n));
    // Looks up a seventh of the flows through their replies, which must lead back to the pointer
    // handed out at creation, so a growing table must not move flows in memory.
    for (int i = 0; i < n; i += 7) {
        char client[32];
        std::snprintf(client, sizeof client, "10.%d.%d.%d", i >> 16, (i >> 8) & 255, i & 255);
        bool is_new = true;
        ASSERT_EQ(match(udp("192.0.2.1", client, 53, uint16_t(1024 + i % 50000)), 1, &is_new), flows[size_t(i)]) << i;
        EXPECT_FALSE(is_new);
    }
    // no flow overlaps another
    for (int i = 0; i < n; i++) ASSERT_EQ(flows[size_t(i)]->id.get_local_port(), uint16_t(1024 + i % 50000)) << i;
    // All flows are refreshed at 1 and so are due at 121; the unforced drain at 1000 must return
    // every one of them.
    for (Flow *f : flows) tsl_update_flow_expiry_timeout(f, 1);
    EXPECT_EQ(drain(1000, false).size(), size_t(n));
    EXPECT_EQ(tsl_active_flow_count(), 0u);
}

TEST(SlabPoolTest, NumbersNameTheirRecordsAcrossSlabsAndAreReused) {
    // the table finds a flow by its number: past the small slabs into huge
    // ones, a number must lead back to its record, and a freed one to the
    // record made next in its cell (in builds without slabs, from a table
    // of the numbered records)
    struct Rec {
        // Value and padding make a record of 128 bytes, so 40000 of them take about 5 MB and
        // cannot fit in a few small slabs.
        uint64_t value;
        char pad[120];
    };
    SlabPool<Rec> pool;
    std::vector<std::pair<Rec *, uint32_t>> made;
    for (uint64_t i = 0; i < 40000; i++) {
        uint32_t ref = 99;
        Rec *r = pool.make_ref(&ref, Rec{i, {}});
        ASSERT_TRUE(r);
        made.push_back({r, ref});
    }
    for (size_t i = 0; i < made.size(); i++) {
        ASSERT_EQ(pool.at(made[i].second), made[i].first) << i;
        ASSERT_EQ(pool.at(made[i].second)->value, i) << i;
    }
    // Frees every third record by pointer and number together. The entries in made are stale until
    // the next loop replaces them, which keeps the last loop from destroying a record twice.
    for (size_t i = 0; i < made.size(); i += 3) pool.destroy_ref(made[i].first, made[i].second);
    for (size_t i = 0; i < made.size(); i += 3) {
        uint32_t ref = 0;
        Rec *r = pool.make_ref(&ref, Rec{7, {}});
        ASSERT_EQ(pool.at(ref), r);
        EXPECT_EQ(r->value, 7u);
        made[i] = {r, ref};
    }
    // Checks untouched neighbours of the reused cells, starting with 1, 4 and 7: each must still
    // hold its own index, which would fail if a new record had been written over a live one.
    for (size_t i = 1; i < made.size(); i += 3) ASSERT_EQ(pool.at(made[i].second)->value, i) << i;
    // The records are destroyed one by one before the pool gives up its memory.
    for (auto &m : made) pool.destroy_ref(m.first, m.second);
    pool.release();
}

TEST_F(Tessel, ExpiryTimesAndListOrder) {
    Flow *estab = match(tcp_out(SYN), 0);
    // A SYN and the SYN-ACK from the other side bring the flow to the established state, which
    // lasts 7440 seconds: refreshed at 100, it is due at 7540 and not a tenth of a second sooner.
    flags(estab, SYN, 0);
    flags(estab, SYN | ACK, 1);
    tsl_update_flow_expiry_timeout(estab, 100);
    EXPECT_EQ(tsl_expire_next_flow(100 + 7439.9, false), nullptr);
    Flow *e = tsl_expire_next_flow(100 + 7440, false);
    ASSERT_EQ(e, estab);
    EXPECT_TRUE(e->expired);
    tsl_release_flow(e);

    // due at once: a reset flow (expired list) and a SYN-state flow
    PacketBuilder a, b;
    a.eth().ipv4("10.0.0.1", "192.0.2.1").tcp(40001, 80, 1, 0, SYN);
    b.eth().ipv4("10.0.0.1", "192.0.2.1").tcp(40002, 80, 1, 0, SYN);
    Flow *reset = match(a, 0);
    Flow *syn = match(b, 0);
    flags(reset, RST, 0);
    tsl_update_flow_expiry_timeout(reset, 8000);
    tsl_update_flow_expiry_timeout(syn, 8000);
    // A flow that has only been opened lasts 240 seconds, so both are due at 8240. The SYN-state
    // flow comes first although the reset one was due from 8000 on: the order between lists does
    // not follow the due time. The numbers are read now because drain releases the flows.
    std::vector<uint64_t> expected = {syn->id.get_id_num(), reset->id.get_id_num()};
    EXPECT_EQ(drain(8000 + 240, false), expected);
}

// The table doubles a little at a time: flows end while those of the array
// before are still moving over, and every live flow is found after every
// insert.
TEST_F(Tessel, FlowsComeAndGoWhileTheTableGrows) {
    const int n = 3000;   // three doublings
    auto client = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "10.0.%d.%d", i >> 8, i & 255);
        return std::string(text);
    };
    std::vector<Flow *> flows;
    size_t live = 0;
    for (int i = 0; i < n; i++) {
        bool is_new = false;
        Flow *f = match(udp(client(i).c_str(), "192.0.2.1", uint16_t(1024 + i), 53), 0, &is_new, 1);
        ASSERT_TRUE(f && is_new) << i;
        tsl_update_flow_expiry_timeout(f, 1);
        flows.push_back(f);
        live++;
        // Every third insert ends the flow at half the current index: i = 3 ends flow 1, i = 6
        // ends flow 3. Removals thus fall among older entries while newer ones are being added.
        if (i % 3 == 0 && flows[size_t(i / 2)]) {
            Flow *gone = flows[size_t(i / 2)];
            // The state is set by hand because a UDP flow has no flags to reset it. Refreshed at 1
            // it is due at once, while the other flows are due at 121, so the unforced call at 1
            // must return this one.
            gone->flow_state = FLOW_STATE_RESET;
            tsl_update_flow_expiry_timeout(gone, 1);
            ASSERT_EQ(tsl_expire_next_flow(1, false), gone) << i;
            tsl_release_flow(gone);
            flows[size_t(i / 2)] = nullptr;
            live--;
        }
        // Looks for all live flows after each insert, since an entry lost halfway through the move
        // to the larger array might be missed by a check at the end. The cost grows with the
        // square of n, which keeps n small.
        for (int k = 0; k <= i; k++) {
            if (!flows[size_t(k)]) continue;
            ASSERT_EQ(tsl_find_managed_flow(ip4(client(k).c_str()), ip4("192.0.2.1"), uint16_t(1024 + k), 53, 17),
                      flows[size_t(k)])
                << k << " after " << i;
        }
    }
    EXPECT_EQ(tsl_active_flow_count(), live);
}

// Taking every flow at once gives the flows, and their marks, that forced
// expiry one by one gives, and leaves an empty table that takes new flows.
TEST_F(Tessel, ExpiringAllIsForcedExpiryInOneSweep) {
    // Makes the same mix on each call: odd indexes are TCP and even ones UDP, every fifth gets an
    // RST and every seventh a refresh at its own index. Some are then due at 2000 and some not:
    // UDP flow 14 is due at 134, flow 2002 only at 2122.
    auto build = [&]() {
        for (int i = 0; i < 3000; i++) {
            char client[32];
            std::snprintf(client, sizeof client, "10.0.%d.%d", i >> 8, i & 255);
            PacketBuilder syn;
            syn.eth().ipv4(client, "192.0.2.1").tcp(uint16_t(1024 + i), 80, 1, 0, SYN);
            Flow *f = match(i % 2 ? syn : udp(client, "192.0.2.1", uint16_t(1024 + i), 53), 0, nullptr, i);
            ASSERT_TRUE(f) << i;
            if (i % 5 == 0) flags(f, RST, 0);
            if (i % 7 == 0) tsl_update_flow_expiry_timeout(f, i);
        }
    };
    std::vector<std::pair<uint64_t, bool>> one_by_one, swept;
    build();
    while (Flow *f = tsl_expire_next_flow(2000, true)) {
        one_by_one.push_back({f->id.get_id_num(), bool(f->expired)});
        tsl_release_flow(f);
    }
    // Restarts the flow numbers, so that the second build gives each flow the number it had in the
    // first and the two lists can be compared.
    tsl_reset();
    build();
    tsl_expire_all(
        2000,
        [](Flow *f, void *u) {
            static_cast<std::vector<std::pair<uint64_t, bool>> *>(u)->push_back({f->id.get_id_num(), bool(f->expired)});
            tsl_release_flow(f);
        },
        &swept);
    EXPECT_EQ(one_by_one.size(), 3000u);
    // Compares the numbers, the expired marks and the order, so the sweep must visit flows in the
    // same sequence as repeated forced calls.
    EXPECT_TRUE(swept == one_by_one);
    EXPECT_EQ(tsl_active_flow_count(), 0u);
    EXPECT_EQ(tsl_expire_next_flow(1e9, true), nullptr);
    bool is_new = false;
    Flow *f = match(udp("10.9.9.9", "192.0.2.1", 7, 53), 0, &is_new);
    ASSERT_TRUE(f && is_new);
    is_new = true;
    EXPECT_EQ(match(udp("10.9.9.9", "192.0.2.1", 7, 53), 0, &is_new), f);
    EXPECT_FALSE(is_new);
}

TEST_F(Tessel, ForcedExpiryReturnsEveryFlowAndSaysWhichWereDue) {
    for (uint16_t p = 1; p <= 3; p++) match(udp("10.0.0.1", "192.0.2.1", p, 53), 0);
    std::vector<bool> expired;
    // Each flow must be released after its mark is read; the loop ends when the manager has no
    // flow left to give, due or not.
    while (Flow *f = tsl_expire_next_flow(0, true)) {
        expired.push_back(f->expired);
        tsl_release_flow(f);
    }
    // never refreshed: due at time 0
    EXPECT_EQ(expired, (std::vector<bool>{true, true, true}));

    Flow *f = match(udp("10.0.0.1", "192.0.2.1", 9, 53), 0);
    // The refresh moves the due time to 130. Forced out at 0 the flow is returned all the same,
    // but expired stays false, which lets a caller tell an early end from a real timeout.
    tsl_update_flow_expiry_timeout(f, 10);
    Flow *g = tsl_expire_next_flow(0, true);
    ASSERT_EQ(g, f);
    EXPECT_FALSE(g->expired);
    tsl_release_flow(g);
    EXPECT_EQ(tsl_expire_next_flow(0, true), nullptr);
}

TEST_F(Tessel, TimeGoingBackwardsCannotHoldFlowsBack) {
    Flow *late = match(udp("10.0.0.1", "192.0.2.1", 1, 53), 0);
    Flow *early = match(udp("10.0.0.1", "192.0.2.1", 2, 53), 0);
    tsl_update_flow_expiry_timeout(late, 100);
    tsl_update_flow_expiry_timeout(early, 50);   // an out-of-order packet time
    // Counted from its own packet time the flow would be due at 50 + 120 = 170. It gets 100 + 120
    // = 220 instead, from the latest time seen, so a flow refreshed later is never due before one
    // refreshed earlier in this test.
    EXPECT_EQ(early->expire_time, 220);
    EXPECT_EQ(tsl_expire_next_flow(219, false), nullptr);
    EXPECT_EQ(drain(220, false).size(), 2u);
}

// ---- the segment reorderer ----

namespace {

// Returns an allocated copy of the sequence number in host order. A result that is not null makes
// the reorderer keep the segment; the memory then belongs to its list entry and is freed by
// whoever pops that entry.
void *keep_seq(uint32_t, plover_packet_t *packet) {
    uint32_t *copy = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
    *copy = ntohl(trace_get_tcp(packet)->seq);
    return copy;
}
void *keep_nothing(uint32_t, plover_packet_t *) { return nullptr; }
// Counts callback calls in a global, since the callback is a plain function pointer and gets no
// user data. A test has to set it to 0 before counting.
int read_calls = 0;
void *count_calls(uint32_t e, plover_packet_t *p) {
    read_calls++;
    return keep_seq(e, p);
}

// Holds a reorderer for the length of a test. The null second argument means that no destroy
// function is given for the kept data, so callbacks used here must return null or memory from
// malloc.
struct Reorderer {
    tcp_packet_list_t *ord;
    explicit Reorderer(void *(*cb)(uint32_t, plover_packet_t *) = keep_seq) : ord(tcp_create_reorderer(cb, nullptr)) {}
    ~Reorderer() { tcp_destroy_reorderer(ord); }
    // Files one segment of len bytes and returns how it was classed. A total_length of 0 or more
    // overwrites the length in the IP header, which lets it disagree with the bytes in the frame;
    // -1 leaves it as built.
    tcp_reorder_t file(uint32_t seq, uint8_t fl, size_t len, int total_length = -1) {
        PacketBuilder b;
        b.ipv4("10.0.0.1", "192.0.2.1").tcp(40000, 80, seq, 0, fl).payload(Bytes(len, 'x'));
        if (total_length >= 0) b.ip_total_length(uint16_t(total_length));
        Packet p(b);
        return tcp_reorder_packet(ord, p.get());
    }
    // sequence numbers of what pops now
    std::vector<uint32_t> pop_all() {
        // Popping stops at the first gap, so segments beyond it stay in the list for a later call.
        // Both the kept data and the entry pass to the caller and are freed here, data first.
        std::vector<uint32_t> out;
        while (tcp_packet_t *p = tcp_pop_packet(ord)) {
            out.push_back(p->seq);
            free(p->data);
            free(p);
        }
        return out;
    }
};

}  // namespace

TEST(Reorderer, SegmentsLeaveInSequenceOrderAndGapsHoldThem) {
    Reorderer r;
    EXPECT_EQ(r.file(100, SYN, 0), TCP_REORDER_SYN);
    // Classed as data even though it is early; it is held because 101 to 200 are missing. The SYN
    // moved the expected number from 100 to 101, and once the missing 100 bytes arrive both
    // segments leave and it becomes 301.
    EXPECT_EQ(r.file(201, ACK, 100), TCP_REORDER_DATA);
    EXPECT_EQ(r.pop_all(), (std::vector<uint32_t>{100}));
    EXPECT_EQ(r.ord->expected_seq, 101u);
    EXPECT_EQ(r.file(101, ACK, 100), TCP_REORDER_DATA);
    EXPECT_EQ(r.pop_all(), (std::vector<uint32_t>{101, 201}));
    EXPECT_EQ(r.ord->expected_seq, 301u);
    EXPECT_EQ(r.file(301, ACK, 0), TCP_REORDER_ACK);
    EXPECT_EQ(r.file(301, FIN | ACK, 0), TCP_REORDER_FIN);
    EXPECT_EQ(r.pop_all().size(), 2u);
    // The bare ACK adds nothing and the FIN takes one number, so 301 becomes 302.
    EXPECT_EQ(r.ord->expected_seq, 302u);
}

TEST(Reorderer, RetransmissionsNeverMoveTheExpectedNumberBack) {
    Reorderer r;
    r.file(1000, SYN, 0);
    r.file(1001, ACK, 100);
    r.pop_all();
    // The repeat ends at 1051, below the expected 1101, so popping it must leave that number
    // alone.
    EXPECT_EQ(r.file(1001, ACK, 50), TCP_REORDER_RETRANSMIT);
    r.pop_all();
    EXPECT_EQ(r.ord->expected_seq, 1101u);
    EXPECT_EQ(r.file(1051, ACK, 100), TCP_REORDER_RETRANSMIT);   // reaches past the expected number
    r.pop_all();
    // This segment starts below the expected 1101 and so counts as a retransmission, but it ends
    // at 1051 + 100 = 1151, and its new bytes still move the number forward.
    EXPECT_EQ(r.ord->expected_seq, 1151u);
}

TEST(Reorderer, SequenceNumbersWrap) {
    Reorderer r;
    // The start is 7 below 2^32. The SYN moves the expected number to 4294967290, and adding 11
    // bytes wraps it to 5, the segment filed before. A plain unsigned comparison would put 5
    // first.
    r.file(4294967289u, SYN, 0);
    r.file(5, ACK, 10);
    r.file(4294967290u, ACK, 11);
    EXPECT_EQ(r.pop_all(), (std::vector<uint32_t>{4294967289u, 4294967290u, 5}));
}

TEST(Reorderer, WhatIsNotFiled) {
    Reorderer none(keep_nothing);
    // A null result from the callback means the segment is not wanted: it is reported as ignored
    // and nothing is added to the list.
    EXPECT_EQ(none.file(1, SYN, 0), TCP_REORDER_IGNORE);
    EXPECT_EQ(none.ord->list_len, 0u);

    read_calls = 0;
    Reorderer counting(count_calls);
    PacketBuilder u;
    u.ipv4("10.0.0.1", "192.0.2.1").udp(1, 2).payload("x");
    Packet p(u);
    EXPECT_EQ(tcp_reorder_packet(counting.ord, p.get()), TCP_REORDER_IGNORE);
    // A UDP packet must be turned away before the callback is asked, so no data is allocated that
    // nobody would free.
    EXPECT_EQ(read_calls, 0);

    // held entries are freed with free() when no destroy function is given
    Reorderer held;
    held.file(10, SYN, 0);
    held.file(500, ACK, 10);
    EXPECT_EQ(held.ord->list_len, 2u);
}

TEST(Reorderer, OffloadedLengthsFinsWithDataAndMissingSyn) {
    Reorderer r;
    // picked up mid-stream: the first segment fixes the start
    EXPECT_EQ(r.file(7000, ACK, 10), TCP_REORDER_DATA);
    EXPECT_EQ(r.pop_all(), (std::vector<uint32_t>{7000}));
    // With no SYN the first segment, 7000 with 10 bytes, sets the start and leaves 7010 expected.
    EXPECT_EQ(r.ord->expected_seq, 7010u);
    // a total length below the headers (segmentation offload leaves 0) carries 0 bytes
    EXPECT_EQ(r.file(7010, ACK, 0, 0), TCP_REORDER_ACK);
    r.pop_all();
    EXPECT_EQ(r.ord->expected_seq, 7010u);
    // a FIN with data moves past the data and the flag
    EXPECT_EQ(r.file(7010, FIN | ACK, 5), TCP_REORDER_FIN);
    r.pop_all();
    // The 5 data bytes and the FIN itself count: 7010 + 5 + 1 = 7016.
    EXPECT_EQ(r.ord->expected_seq, 7016u);
}

namespace {

// What the matching made of one packet, and the flow it gave.
struct Outcome {
    Flow *flow;
    tsl_match_t why;
};

// Takes raw bytes instead of a builder, so a test can pass altered or shortened frames. It goes
// through the packet view and the matcher overload that reports a reason; packet and frame stay
// alive while the view is in use.
Outcome match_why(const Bytes &frame, int linktype, uint8_t dir) {
    std::unique_ptr<plover_packet_t, void (*)(plover_packet_t *)> p{trace_create_packet(), trace_destroy_packet};
    trace_construct_packet(p.get(), plover_linktype_t(linktype), frame.data(), uint16_t(frame.size()));
    tsl_packet_view_t view;
    tsl_view_packet(p.get(), &view);
    bool is_new = false;
    // Starts with a reason that no test here expects, so a matcher that fails to write one shows
    // up as a mismatch.
    tsl_match_t why = TSL_MATCH_NO_MEMORY;
    Flow *f = tsl_match_packet_to_flow(view, dir, &is_new, &why);
    return {f, why};
}
Outcome match_why(const PacketBuilder &b, uint8_t dir) { return match_why(b.build(), b.plover_linktype(), dir); }

}  // namespace

TEST_F(Tessel, SaysWhyAPacketHasNoFlow) {
    // a flow for the ICMP messages below to quote
    ASSERT_NE(match(udp("10.0.0.1", "192.0.2.1", 5000, 53), 0), nullptr);
    PacketBuilder arp, v6_behind_v4, no_ports, syn, quoted_echo, exceeded_echo, exceeded_none, echo;
    arp.eth().payload(Bytes(28, 0));
    v6_behind_v4.eth().ipv6("2001:db8::1", "2001:db8::2").udp(1, 2).payload("x");
    no_ports.eth().ipv4("10.0.0.1", "192.0.2.1").udp(0, 0).payload("x");
    syn.eth().ipv4("10.0.0.9", "192.0.2.1").tcp(40000, 80, 1, 0, SYN);
    echo.eth().ipv4("10.0.0.1", "192.0.2.7").icmp(8, 0, 0x10001).payload("ping");
    quoted_echo.ipv4("10.0.0.1", "192.0.2.7").icmp(8, 0, 0x10001).payload("ping");
    // Comes from an address that is neither end of the echo, as a router on the path would send
    // it. The flow it quotes is opened by the echo request case, which must therefore stand before
    // this one in the table.
    exceeded_echo.eth().ipv4("198.51.100.1", "10.0.0.1").icmp(11, 0).raw(quoted_echo.build());
    PacketBuilder unknown;
    unknown.ipv4("10.9.9.9", "192.0.2.9").udp(7, 7).payload("q");
    exceeded_none.eth().ipv4("198.51.100.1", "10.9.9.9").icmp(11, 0).raw(unknown.build());
    Bytes v6_frame = v6_behind_v4.build();
    // Only this copy is altered. The builder still gives a proper IPv6 frame, which the
    // disabled-IPv6 check at the end relies on.
    v6_frame[12] = 0x08;   // the IPv4 EtherType before an IPv6 header
    v6_frame[13] = 0x00;
    // Used twice: cut after 14 Ethernet bytes and 12 of the 20 IPv4 header bytes it counts as
    // truncated, and whole it has a private source.
    PacketBuilder full_v4;
    full_v4.eth().ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("x");

    const int eth = arp.plover_linktype();
    struct Case {
        const char *what;
        Bytes frame;
        uint8_t dir;
        tsl_match_t why;
        bool flow;
    } cases[] = {
        {"ARP", arp.build(), 0, TSL_MATCH_NOT_IP, false},
        {"IPv6 behind the IPv4 EtherType", v6_frame, 0, TSL_MATCH_NOT_IP, false},
        {"IPv4 header cut short", full_v4.build_truncated(14 + 12), 0, TSL_MATCH_TRUNCATED, false},
        {"UDP without ports", no_ports.build(), 0, TSL_MATCH_NO_PORTS, false},
        {"SYN-ACK of no flow", tcp_in(SYN | ACK).build(), 1, TSL_MATCH_TCP_NO_START, false},
        {"port unreachable", unreachable_for_udp().build(), 1, TSL_MATCH_ICMP_ERROR, false},
        {"time exceeded quoting no flow", exceeded_none.build(), 1, TSL_MATCH_ICMP_ERROR, false},
        {"SYN", syn.build(), 0, TSL_MATCH_FLOW, true},
        {"echo request", echo.build(), 0, TSL_MATCH_FLOW, true},
        // also where the quoted flow is ICMP itself: the message is no echo of it
        {"time exceeded quoting the echo", exceeded_echo.build(), 1, TSL_MATCH_QUOTED, true},
        {"time exceeded quoting the datagram", unreachable_for_udp(11).build(), 1, TSL_MATCH_QUOTED, true},
    };
    for (const Case &c : cases) {
        Outcome o = match_why(c.frame, eth, c.dir);
        EXPECT_EQ(o.why, c.why) << c.what;
        EXPECT_EQ(o.flow != nullptr, c.flow) << c.what;
    }

    set(TSL_CONFIG_DISABLE_IPV6, true);
    // Options are set only after the table has been run, since they would change the reasons
    // expected there.
    EXPECT_EQ(match_why(v6_behind_v4, 0).why, TSL_MATCH_DISABLED);
    set(TSL_CONFIG_IGNORE_RFC1918, true);
    // The flow for this datagram has existed since the start of the test, so the private-address
    // rule must also turn away packets of a flow already in the table.
    EXPECT_EQ(match_why(full_v4, 0).why, TSL_MATCH_PRIVATE);
}

// The same type number means different things by protocol: 3 is an error in ICMP (1) but time
// exceeded in ICMPv6 (58), and 11 is time exceeded in ICMP but neither in ICMPv6.
TEST(TesselIcmp, ErrorsAndTimeExceededAreToldApartInBothVersions) {
    struct Case {
        uint8_t proto, type;
        tsl_icmp_kind_t kind;
    } cases[] = {
        {1, 3, TSL_ICMP_ERROR},           {1, 4, TSL_ICMP_ERROR},  {1, 12, TSL_ICMP_ERROR},
        {1, 31, TSL_ICMP_ERROR},          {1, 11, TSL_ICMP_TIME_EXCEEDED},
        {1, 8, TSL_ICMP_OTHER},           {1, 0, TSL_ICMP_OTHER},
        {58, 1, TSL_ICMP_ERROR},          {58, 2, TSL_ICMP_ERROR}, {58, 4, TSL_ICMP_ERROR},
        {58, 3, TSL_ICMP_TIME_EXCEEDED},  {58, 128, TSL_ICMP_OTHER}, {58, 11, TSL_ICMP_OTHER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tsl_icmp_kind(c.proto, c.type), c.kind) << int(c.proto) << "/" << int(c.type);
}

TEST(TesselIcmp, TheQuotedHeaderGivesItsEndpoints) {
    PacketBuilder v4, v6, options;
    v4.ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("q");
    v6.ipv6("2001:db8::1", "2001:db8::2").tcp(40000, 443, 1, 0, SYN);
    // Four option bytes stretch the header from 20 to 24 bytes, so the ports are found only if the
    // header length field is used instead of a fixed offset.
    options.ipv4("10.0.0.1", "192.0.2.1").ip_options(Bytes{1, 1, 1, 1}).udp(5000, 53);
    for (PacketBuilder *b : {&v4, &options}) {
        // The shortened length passed at the end of the loop leaves just the IP header: 29 - 1 - 8
        // = 20 bytes for v4, which has one byte of payload, and 32 - 8 = 24 with options.
        Bytes q = b->build();
        tsl_quoted_t got;
        ASSERT_TRUE(tsl_icmp_quoted(q.data(), uint32_t(q.size()), &got));
        EXPECT_FALSE(got.v6);
        EXPECT_EQ(got.proto, 17);
        EXPECT_EQ(got.sport, 5000);
        EXPECT_EQ(got.dport, 53);
        uint32_t src;
        std::memcpy(&src, got.src, 4);
        EXPECT_EQ(src, ip4("10.0.0.1"));
        // the ports must be there to be read
        EXPECT_FALSE(tsl_icmp_quoted(q.data(), uint32_t(q.size() - (b == &v4 ? 1 : 0) - 8), &got));
    }
    Bytes q6 = v6.build();
    tsl_quoted_t got;
    ASSERT_TRUE(tsl_icmp_quoted(q6.data(), uint32_t(q6.size()), &got));
    EXPECT_TRUE(got.v6);
    EXPECT_EQ(got.proto, 6);
    EXPECT_EQ(got.dport, 443);
    // One byte less than the 40-byte IPv6 header is refused, and so is a null pointer even when
    // the length given would be enough for a header.
    EXPECT_FALSE(tsl_icmp_quoted(q6.data(), 39, &got));
    EXPECT_FALSE(tsl_icmp_quoted(nullptr, 40, &got));
}

TEST(TesselClock, PacketTimesAndTheClockThatOnlyMovesForward) {
    // A nanosecond field of a full second or more is carried over instead of being cut: 10 s and
    // 1500000000 ns give 11.5, and below 2000000001 ns turn 10 s into 12 s and 1 ns.
    EXPECT_DOUBLE_EQ(tsl_seconds({10, 1500000000L}), 11.5);   // a microsecond field of 1.5 million
    EXPECT_DOUBLE_EQ(tsl_seconds({10, 250000000L}), 10.25);
    struct timespec carried = tsl_trace_time({10, 2000000001L});
    EXPECT_EQ(carried.tv_sec, 12);
    EXPECT_EQ(carried.tv_nsec, 1);
    double clock = 0;
    // Returns true only when the new time is later than the clock. An equal or earlier time
    // returns false and leaves the clock as it is, so it still reads 5 after being offered 4 and
    // 5.
    EXPECT_FALSE(tsl_clock_advance(&clock, 0));
    EXPECT_TRUE(tsl_clock_advance(&clock, 5));
    EXPECT_FALSE(tsl_clock_advance(&clock, 4));
    EXPECT_FALSE(tsl_clock_advance(&clock, 5));
    EXPECT_EQ(clock, 5);
}

TEST(TesselPrivate, TheThreeBlocksAndTheirEdges) {
    struct Case {
        const char *addr;
        bool priv;
    } cases[] = {{"10.0.0.1", true},     {"11.0.0.1", false},      {"172.16.5.5", true}, {"172.31.0.1", true},
                 {"172.32.0.1", false},  {"172.15.255.255", false}, {"192.168.1.1", true}, {"192.169.0.1", false}};
    for (const Case &c : cases) {
        uint32_t a = ip4(c.addr);
        EXPECT_EQ(tsl_private_ip4(reinterpret_cast<const uint8_t *>(&a)), c.priv) << c.addr;
    }
}

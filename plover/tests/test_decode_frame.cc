// The one pass over the common frame, read without a packet, against the
// general walks of the decoders: every fact the pass gives of a frame is what
// the walks find, for each frame cut at every length; and the frames it is
// meant for are read to their transport header.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "decode_int.h"
#include "test_decode_util.h"

using namespace decode_test;
using namespace plover_decode;

namespace {

// Checks a quick one-pass reading of a frame against the decoders that climb it layer by layer.
// frame_cases() builds the frames and says how far the pass should get in the whole of each. The
// test then shortens the frame step by step, and where the pass reaches something, a Packet made
// of the same bytes goes through walk_transport(), which fills the packet's cache. facts_str() and
// walks_str() print both results in one form, so they are compared as text. The cache can be read
// only after that walk, and a cut that gives FRAME_NOTHING is not compared.
struct FrameCase {
    std::string what;
    int linktype;
    Bytes frame;
    frame_reach reached;   // by the whole frame
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.what; }

// Stops after the network header, so that a case can add options, fragment fields or a transport
// of its own.
PacketBuilder e4() { return PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2"); }
PacketBuilder e6() { return PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2"); }

std::vector<FrameCase> frame_cases() {
    // The cases that overwrite a byte count on this layout: Ethernet in bytes 0 to 13 with the
    // EtherType at 12 and 13, IPv4 in 14 to 33, TCP from 34. So byte 14 set to 0x44 says version 4
    // with 4 words, 16 bytes, below the 20 an IPv4 header needs, and byte 14 + 20 + 12 = 46 set to
    // 0x30 gives a TCP data offset of 3 words, 12 bytes.
    const Bytes v4_tcp = e4().tcp(40000, 80, 1, 2).payload("hello").build();
    const Bytes v6_udp = e6().udp(5353, 53).payload("query").build();
    return {
        {"Ethernet, IPv4 TCP", TRACE_TYPE_ETH, v4_tcp, FRAME_TRANSPORT},
        {"Ethernet, IPv6 UDP", TRACE_TYPE_ETH, v6_udp, FRAME_TRANSPORT},
        {"Ethernet, IPv4 ICMP", TRACE_TYPE_ETH, e4().icmp(8, 0, 7).payload("ping").build(), FRAME_TRANSPORT},
        {"Ethernet, IPv6 ICMPv6", TRACE_TYPE_ETH, e6().icmp6(128, 0, 7).payload("ping").build(), FRAME_TRANSPORT},
        {"one VLAN tag, IPv4 UDP", TRACE_TYPE_ETH,
         PacketBuilder().eth().vlan(100).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).payload("x").build(), FRAME_TRANSPORT},
        {"two VLAN tags, IPv6 TCP", TRACE_TYPE_ETH,
         PacketBuilder().eth().vlan(10, 0x88A8).vlan(20).ipv6("::1", "::2").tcp(3, 4).payload("y").build(),
         FRAME_TRANSPORT},
        {"raw IPv4 TCP", TRACE_TYPE_NONE,
         PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").tcp(5, 6).payload("z").build(), FRAME_TRANSPORT},
        {"raw IPv6 UDP", TRACE_TYPE_NONE, PacketBuilder().ipv6("::1", "::2").udp(7, 8).payload("w").build(),
         FRAME_TRANSPORT},
        {"raw, version 5", TRACE_TYPE_NONE,
         with_byte(PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build(), 0, 0x55), FRAME_LINK},
        {"IPv4 options, TCP", TRACE_TYPE_ETH,
         e4().ip_options({0x94, 0x04, 0, 0}).tcp(1, 2).payload("o").build(), FRAME_TRANSPORT},
        {"TCP options", TRACE_TYPE_ETH,
         e4().tcp(1, 2).tcp_options({2, 4, 5, 0xb4, 1, 3, 3, 7}).payload("p").build(), FRAME_TRANSPORT},
        {"IPv4 UDP, Ethernet padding", TRACE_TYPE_ETH, concat(e4().udp(1, 2).build(), Bytes(18, 0)),
         FRAME_TRANSPORT},
        {"IPv6 UDP, Ethernet padding", TRACE_TYPE_ETH, concat(v6_udp, Bytes(8, 0)), FRAME_TRANSPORT},
        {"IPv4 total length 0", TRACE_TYPE_ETH, e4().ip_total_length(0).udp(1, 2).payload("q").build(),
         FRAME_TRANSPORT},
        {"IPv4 first fragment", TRACE_TYPE_ETH, e4().ip_fragment(0, true).udp(1, 2).payload("r").build(),
         FRAME_TRANSPORT},
        {"IPv4 later fragment", TRACE_TYPE_ETH, e4().ip_fragment(1480, false).udp(1, 2).payload("s").build(),
         FRAME_TRANSPORT},
        {"IPv4 unknown transport", TRACE_TYPE_ETH, e4().ip_proto(47).raw(Bytes(12, 1)).build(), FRAME_TRANSPORT},
        {"IPv6 hop-by-hop options", TRACE_TYPE_ETH, e6().ipv6_ext(0).tcp(1, 2).build(), FRAME_NETWORK},
        {"IPv6 fragment header", TRACE_TYPE_ETH, e6().ipv6_ext(IP6_FRAGMENT).udp(1, 2).build(), FRAME_NETWORK},
        {"IPv4 header length 16", TRACE_TYPE_ETH, with_byte(v4_tcp, 14, 0x44), FRAME_LINK},
        {"TCP data offset 3", TRACE_TYPE_ETH, with_byte(v4_tcp, 14 + 20 + 12, 0x30), FRAME_NETWORK},
        {"version 6 behind the IPv4 EtherType", TRACE_TYPE_ETH, with_byte(v4_tcp, 14, 0x65), FRAME_LINK},
        {"802.3 length, LLC", TRACE_TYPE_ETH, with_byte(with_byte(v4_tcp, 12, 0x00), 13, 0x40), FRAME_LINK},
        {"ARP", TRACE_TYPE_ETH, concat(with_byte(with_byte(PacketBuilder().eth().build(), 12, 0x08), 13, 0x06), Bytes(28, 0)),
         FRAME_TRANSPORT},
        {"MPLS", TRACE_TYPE_ETH, PacketBuilder().eth().mpls(16).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build(),
         FRAME_LINK},
        {"a cooked capture", TRACE_TYPE_LINUX_SLL,
         PacketBuilder().sll(0, 1, 0x0800).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build(), FRAME_NOTHING},
    };
}

// The facts, and the walks' answers in the same terms (offsets from the
// frame's first byte, -1 for none), as far as the facts reach.
std::string facts_str(const frame_facts &f) {
    // A layer that was not reached adds no text, so its fields, which may hold nothing useful, are
    // not looked at.
    std::ostringstream o;
    if (f.reached >= FRAME_NETWORK)
        o << "network +" << f.l3_offset << " ethertype " << std::hex << f.ethertype << std::dec << " rem "
          << f.l3_remaining;
    // With no_transport set, the offset is printed as -1 and the remaining length as 0, because
    // Packet::offset() gives -1 for the null pointer the walks leave in that case.
    if (f.reached >= FRAME_TRANSPORT)
        o << "\ntransport +" << (f.no_transport ? -1L : long(f.transport_offset)) << " proto " << int(f.proto)
          << " rem " << (f.no_transport ? 0 : f.transport_remaining);
    return o.str();
}

// The reach comes from the facts and not from the cache: the walks may get further, as behind an
// IPv6 extension header, and what they find there is left out of the comparison.
std::string walks_str(const Packet &p, frame_reach reached) {
    const plover_packet_cache_t &c = p.get()->cache;
    std::ostringstream o;
    if (reached >= FRAME_NETWORK)
        o << "network +" << p.offset(c.l3) << " ethertype " << std::hex << c.l3_ethertype << std::dec << " rem "
          << c.l3_remaining;
    if (reached >= FRAME_TRANSPORT)
        o << "\ntransport +" << p.offset(c.transport) << " proto " << int(c.transport_proto) << " rem "
          << c.transport_remaining;
    return o.str();
}

class CommonFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CommonFrame, FactsAreWhatTheWalksFind) {
    const FrameCase &c = GetParam();
    // The reach is checked for the uncut frame alone; a shorter one may rightly reach less.
    EXPECT_EQ(common_frame_facts(c.frame.data(), uint32_t(c.frame.size()), plover_linktype_t(c.linktype)).reached,
              c.reached);
    // The bound is inclusive, so the run goes from an empty frame to the whole one.
    for (size_t n = 0; n <= c.frame.size(); n++) {
        SCOPED_TRACE(c.what + ", cut to " + std::to_string(n) + " bytes");
        const Bytes frame = cut(c.frame, n);
        const frame_facts f = common_frame_facts(frame.data(), uint32_t(frame.size()), plover_linktype_t(c.linktype));
        if (f.reached == FRAME_NOTHING) continue;
        Packet p(c.linktype, frame);
        // Fills the cache fields that are read below, so it has to come first.
        walk_transport(p);   // the general walks alone, each layer's from the one below
        const plover_packet_cache_t &cache = p.get()->cache;
        ASSERT_EQ(p.offset(cache.l2), 0);
        EXPECT_EQ(int(cache.l2_linktype), c.linktype);
        EXPECT_EQ(cache.l2_remaining, n);
        EXPECT_EQ(facts_str(f), walks_str(p, f.reached));
        // From here on the transport offset is used as a pointer, which needs a transport header
        // to be there.
        if (f.reached < FRAME_TRANSPORT || f.no_transport) continue;
        // Points into the bytes the facts were taken from, not into the packet's buffer.
        const void *tr = frame.data() + f.transport_offset;
        // TCP is the one header here of varying length: the case with 8 bytes of options has 20 +
        // 8 = 28. UDP and both ICMPs have 8, and a protocol the pass does not know, such as 47,
        // has 0.
        if (f.proto == IPPROTO_NUM_TCP)
            EXPECT_EQ(f.transport_header, tcp_header_length(static_cast<const plover_tcp_t *>(tr)));
        else if (f.proto == IPPROTO_NUM_UDP || f.proto == IPPROTO_NUM_ICMP || f.proto == IPPROTO_NUM_ICMPV6)
            EXPECT_EQ(f.transport_header, 8u);
        else
            EXPECT_EQ(f.transport_header, 0u);
        // a stated length gives the payload length; none leaves it to the format
        if (f.payload_length >= 0) {
            // The cast is sound because a negative payload_length, which stands for no stated
            // length, was ruled out just above.
            EXPECT_EQ(size_t(f.payload_length), trace_get_payload_length(p));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, CommonFrame, ::testing::ValuesIn(frame_cases()),
                         [](const ::testing::TestParamInfo<FrameCase> &info) {
                             // GoogleTest refuses parameter names with spaces or punctuation, so
                             // "raw, version 5" becomes "raw__version_5". Names must also be
                             // unique: two descriptions that differ in punctuation alone would
                             // clash.
                             std::string name;
                             for (char ch : info.param.what) name += std::isalnum((unsigned char)ch) ? ch : '_';
                             return name;
                         });

}  // namespace

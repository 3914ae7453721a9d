// The per-packet rewrite on frames made with the packet builder: which
// addresses change (outer, quoted inside ICMP errors, a redirect's gateway),
// that every checksum that was right stays right, that nothing else changes,
// and that truncated captures are rewritten as far as they go and no further.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <plover.h>

#include "frame_checks.h"
#include "ipenc.h"
#include "murrow_rewrite.h"
#include "packet_builder.h"
#include "panon.h"

using namespace suite_testing;
using namespace murrow_test;

namespace {

// Thirty-two characters before the terminating NUL, the length Crypto-PAn takes: 16 bytes for the
// block cipher key and 16 for the pad. The same key goes to enc_init and panon_init, so that what
// E() and E6() predict can be compared with what the rewrite yields.
const char KEY[] = "murrow rewrite tests: 32 bytes!!";

// The frame after murrow_anonymise_packet, as the packet holds it.
Bytes rewrite(const Bytes &frame, bool s, bool d, size_t captured = SIZE_MAX, bool ipv6 = false) {
    // A new packet is made for each call, so nothing carries over from one rewrite to the next.
    plover_packet_t *packet = trace_create_packet();
    // The default of SIZE_MAX becomes the whole frame here. A smaller value plays the part of a
    // snapshot length that cut the capture short.
    const size_t n = std::min(captured, frame.size());
    // The length is narrowed to 16 bits, so a frame given to this helper must stay below 65536
    // bytes.
    trace_construct_packet(packet, TRACE_TYPE_ETH, frame.data(), uint16_t(n));
    murrow_anonymise_packet(packet, s, d, ipv6);
    plover_linktype_t lt;
    uint32_t rem = 0;
    const uint8_t *p = static_cast<const uint8_t *>(trace_get_packet_buffer(packet, &lt, &rem));
    // The bytes are copied out before the packet is destroyed, since p points at a buffer reached
    // through that packet.
    Bytes out(p, p + rem);
    trace_destroy_packet(packet);
    return out;
}

// One named frame for the table-driven tests. The offset is handed to expect() or expect6(), which
// need to know where the IP header lies; 14 is a bare Ethernet header, and the VLAN-tagged entries
// give 18 for the four bytes of the tag.
struct Fixture {
    const char *name;
    Bytes frame;
    size_t ip = 14;   // where the IPv4 header starts
};

// Cuts a packet to the first n bytes, as a router does when it quotes one in an ICMP error. An n
// beyond the end gives the whole packet.
Bytes quote(const Bytes &packet, size_t n = SIZE_MAX) {
    return Bytes(packet.begin(), packet.begin() + std::min(n, packet.size()));
}

std::vector<Fixture> fixtures() {
    // The packets meant for quoting are built without eth(), so they start at their IP header,
    // which is where the quote inside an ICMP error starts.
    const Bytes sent_udp = PacketBuilder().ipv4("10.1.1.1", "192.168.7.9").udp(5353, 33434).payload("probe").build();
    const Bytes sent_tcp =
        PacketBuilder().ipv4("10.1.1.1", "192.168.7.9").tcp(40000, 80, 1000, 0, SYN).payload("GET").build();
    // Bytes 26 and 27 are the UDP checksum: 20 bytes of IPv4 header, then 6 bytes into the UDP
    // header. Over IPv4 a zero there says that the sender computed none, so a rewrite must not
    // turn it into a number.
    const Bytes no_checksum = [] {
        Bytes b = PacketBuilder().ipv4("10.1.1.1", "192.168.7.9").udp(1000, 2000).payload("plain").build();
        b[26] = b[27] = 0;
        return b;
    }();
    // An ICMP error that is itself quoted further down, giving a packet with three IPv4 headers
    // one inside the other.
    const Bytes unreachable = PacketBuilder().ipv4("192.168.7.9", "10.1.1.1").icmp(3, 3).raw(sent_udp).build();
    std::vector<Fixture> f = {
        {"TCP", PacketBuilder().eth().ipv4("10.1.1.1", "192.168.7.9").tcp(40000, 80).payload("hello").build()},
        {"UDP", PacketBuilder().eth().ipv4("10.1.1.1", "192.168.7.9").udp(5000, 53).payload("query").build()},
        {"UDP without checksum", [&] {
             // The Ethernet header is built alone and the datagram appended to it, so the type
             // field at bytes 12 and 13 has to be set to IPv4 by hand.
             Bytes b = PacketBuilder().eth().build();
             b.insert(b.end(), no_checksum.begin(), no_checksum.end());
             b[12] = 0x08;
             b[13] = 0x00;
             return b;
         }()},
        {"ICMP echo", PacketBuilder().eth().ipv4("10.1.1.1", "192.168.7.9").icmp(8, 0, 0x12340001).payload("ping").build()},
        {"port unreachable quoting UDP", PacketBuilder().eth().ipv4("192.168.7.9", "10.1.1.1").icmp(3, 3).raw(sent_udp).build()},
        {"time exceeded quoting 8 bytes of TCP",
         PacketBuilder().eth().ipv4("172.16.0.1", "10.1.1.1").icmp(11, 0).raw(quote(sent_tcp, 28)).build()},
        {"time exceeded quoting all of TCP",
         PacketBuilder().eth().ipv4("172.16.0.1", "10.1.1.1").icmp(11, 0).raw(sent_tcp).build()},
        {"source quench", PacketBuilder().eth().ipv4("192.168.7.9", "10.1.1.1").icmp(4, 0).raw(sent_udp).build()},
        {"parameter problem", PacketBuilder().eth().ipv4("192.168.7.9", "10.1.1.1").icmp(12, 0, 0x14000000).raw(sent_udp).build()},
        {"redirect", PacketBuilder().eth().ipv4("172.16.0.1", "10.1.1.1").icmp(5, 1, 0xac1000fe).raw(quote(sent_tcp, 28)).build()},
        {"unreachable quoting UDP without checksum",
         PacketBuilder().eth().ipv4("192.168.7.9", "10.1.1.1").icmp(3, 3).raw(no_checksum).build()},
        {"time exceeded quoting an unreachable",
         PacketBuilder().eth().ipv4("172.16.0.1", "192.168.7.9").icmp(11, 0).raw(unreachable).build()},
        {"VLAN-tagged TCP", PacketBuilder().eth().vlan(7).ipv4("10.1.1.1", "192.168.7.9").tcp(1, 2).payload("x").build(), 18},
        {"IPv4 options", PacketBuilder().eth().ipv4("10.1.1.1", "192.168.7.9").ip_options({7, 7, 4, 0, 0, 0, 0}).tcp(3, 4).payload("y").build()},
        {"later fragment", PacketBuilder().eth().ipv4("10.1.1.1", "192.168.7.9").ip_fragment(64, false).ip_proto(17).raw(bytes_of("fragment body")).build()},
        {"first fragment", PacketBuilder().eth().ipv4("10.1.1.1", "192.168.7.9").ip_fragment(0, true).udp(9, 9).payload(std::string(40, 'f')).build()},
    };
    return f;
}

// IPv6 frames, rewritten under -6.
std::vector<Fixture> fixtures6() {
    // A and B are the two ends of the conversation and R a router between them, each in a /48 of
    // its own.
    const char *A = "2001:db8:1::10", *B = "2001:db8:2::20", *R = "2001:db8:ff::1";
    const Bytes sent_udp = PacketBuilder().ipv6(A, B).udp(5353, 33434).payload("probe").build();
    const Bytes sent_tcp = PacketBuilder().ipv6(A, B).tcp(40000, 80, 1000, 0, SYN).payload("GET /").build();
    const Bytes unreachable = PacketBuilder().ipv6(B, A).icmp6(1, 4).raw(sent_udp).build();
    // routing headers: type, segments left, then the addresses they list
    auto route = [](uint8_t type, uint8_t left, int addresses, uint8_t last_entry = 0) {
        // These six bytes follow the next-header and length bytes that start an extension header,
        // making 8 in front of the first address. Addresses are 16 bytes each, so the header stays
        // a multiple of 8 bytes long, as IPv6 requires.
        Bytes body = {type, left, last_entry, 0, 0, 0};
        for (int i = 0; i < addresses; i++) {
            // Entry i is 2001:db8:(9+i)::i in hexadecimal, so the first is 2001:db8:9:: and the
            // second 2001:db8:a::1. No two entries are alike, and a checksum made with the wrong
            // one would not agree.
            const Bytes hop = {0x20, 0x01, 0x0d, 0xb8, 0, uint8_t(9 + i), 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(i)};
            body.insert(body.end(), hop.begin(), hop.end());
        }
        return body;
    };
    // While segments are left, the pseudo-header takes the final destination from the routing
    // header and not from the IPv6 header (the last entry for type 0, the first for type 4). The
    // TCP checksum is therefore set again to fit the check that expect6 describes; at(0) throws if
    // it describes none.
    auto routed = [&](const Bytes &body) {
        Bytes b = PacketBuilder().eth().ipv6(A, B).ipv6_ext(43, body).tcp(1, 2).payload("via").build();
        make_valid(b, expect6(b, 14, true, true).checks.at(0));
        return b;
    };
    // The order matters here too: [0] and [4] are used by position. In the fragment headers the
    // first two bytes hold the offset and the more-fragments bit: {0, 1} is offset 0 with more to
    // come, {0, 0x40} is 8 units of 8 bytes, offset 64, with nothing after it. A quote of 48 bytes
    // is the IPv6 header and 8 bytes of TCP.
    std::vector<Fixture> f = {
        {"TCP", PacketBuilder().eth().ipv6(A, B).tcp(40000, 80).payload("hello").build()},
        {"UDP", PacketBuilder().eth().ipv6(A, B).udp(5000, 53).payload("query").build()},
        {"UDP with a zero checksum", [&] {
             // Bytes 60 and 61 are the UDP checksum, after 14 bytes of Ethernet, 40 of IPv6 and 6
             // of UDP.
             Bytes b = PacketBuilder().eth().ipv6(A, B).udp(5000, 53).payload("query").build();
             b[14 + 40 + 6] = b[14 + 40 + 7] = 0;
             return b;
         }()},
        {"ICMPv6 echo", PacketBuilder().eth().ipv6(A, B).icmp6(128, 0, 0x12340001).payload("ping").build()},
        {"unreachable quoting UDP", PacketBuilder().eth().ipv6(B, A).icmp6(1, 4).raw(sent_udp).build()},
        {"time exceeded quoting 8 bytes of TCP",
         PacketBuilder().eth().ipv6(R, A).icmp6(3, 0).raw(quote(sent_tcp, 48)).build()},
        {"packet too big quoting all of TCP", PacketBuilder().eth().ipv6(R, A).icmp6(2, 0, 1280).raw(sent_tcp).build()},
        {"parameter problem", PacketBuilder().eth().ipv6(B, A).icmp6(4, 0, 40).raw(sent_udp).build()},
        {"time exceeded quoting an unreachable", PacketBuilder().eth().ipv6(R, B).icmp6(3, 0).raw(unreachable).build()},
        {"extension headers before TCP",
         PacketBuilder().eth().ipv6(A, B).ipv6_ext(0).ipv6_ext(60).tcp(1, 2).payload("x").build()},
        {"first fragment", PacketBuilder().eth().ipv6(A, B).ipv6_ext(44, {0, 1, 0, 0, 0, 7}).udp(9, 9).payload("f").build()},
        {"later fragment", PacketBuilder().eth().ipv6(A, B).ipv6_ext(44, {0, 0x40, 0, 0, 0, 7}).udp(9, 9).payload("f").build()},
        {"home address routing header with a segment left", routed(route(2, 1, 1))},
        {"home address routing header with none left", routed(route(2, 0, 1))},
        {"source route with two segments left", routed(route(0, 2, 2))},
        {"segment routing header", routed(route(4, 2, 3, 2))},
        {"neighbour solicitation",
         PacketBuilder().eth().ipv6("fe80::1", "ff02::1:ff00:20").icmp6(135, 0).raw(bytes_of(std::string(16, 'T'))).build()},
        {"redirect", PacketBuilder().eth().ipv6("fe80::1", A).icmp6(137, 0).raw(bytes_of(std::string(32, 'R'))).build()},
        {"VLAN-tagged UDP", PacketBuilder().eth().vlan(7).ipv6(A, B).udp(1, 2).payload("v").build(), 18},
    };
    return f;
}

struct Flags {
    bool s, d;
    const char *name;
};
// The case with neither flag is left out, because the tests that loop over this expect a rewrite
// or a reason for none; frames without flags are compared separately.
const Flags flag_sets[] = {{true, false, "-s"}, {false, true, "-d"}, {true, true, "-s -d"}};

class Rewrite : public testing::Test {
protected:
    // This runs before each TEST_F. Some tests switch enc_init to prefix substitution and do not
    // switch back, so without it the result of a later test would depend on the order they ran in.
    void SetUp() override {
        enc_init(ENC_CRYPTOPAN, KEY);
        panon_init(KEY);
    }
    // The expected IPv4 mapping, taken straight from the cipher. It goes round enc_init, so it
    // describes the rewrite only while the mode is ENC_CRYPTOPAN. Values are as get32 reads them,
    // first byte highest.
    static uint32_t E(uint32_t a) { return pp_anonymize(a); }
    // The same for the IPv6 address at offset at, which must have 16 bytes of the frame behind it;
    // there is no bounds check.
    static Bytes E6(const Bytes &f, size_t at) {
        Bytes out(16);
        pp_anonymize6(f.data() + at, out.data());
        return out;
    }
};

Bytes bytes16(const Bytes &f, size_t at) { return Bytes(f.begin() + at, f.begin() + at + 16); }

}  // namespace

// No key or cipher is involved, so this is a plain TEST. It builds a random 20-byte header with a
// right checksum, changes part of it, and lets the incremental update repair the checksum.
TEST(Checksum, IncrementalUpdateMatchesRecomputation) {
    // The seed is fixed, so a trial number printed by a failure leads back to the same bytes on
    // the next run.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 500; trial++) {
        Bytes h(20);
        for (auto &b : h) b = uint8_t(rng());
        // The field counts as zero while its own value is worked out. If the folded sum is 0x1234
        // the checksum is 0xedcb, and the two add up to 0xffff, which is what the final assertion
        // looks for.
        h[10] = h[11] = 0;
        const uint16_t c = uint16_t(~fold(sum16(h, 0, 20)));
        h[10] = uint8_t(c >> 8);
        h[11] = uint8_t(c);
        // one word, or an address, replaced
        if (trial % 2) {
            // This gives 0, 2, 4, 6 or 8, a word in front of the checksum at 10, so the field
            // being updated is never the one replaced.
            const size_t at = 2 * (rng() % 5);
            const uint16_t old_word = get16(h, at), new_word = uint16_t(rng());
            h[at] = uint8_t(new_word >> 8);
            h[at + 1] = uint8_t(new_word);
            update_in_cksum(h.data() + 10, old_word, new_word);
        } else {
            const uint32_t old_addr = get32(h, 12), new_addr = rng();
            // Written highest byte first, with shifts of 24, 16, 8 and 0, to match the way get32
            // read the old address.
            for (int i = 0; i < 4; i++) h[12 + i] = uint8_t(new_addr >> (24 - 8 * i));
            update_in_cksum32(h.data() + 10, old_addr, new_addr);
        }
        ASSERT_EQ(fold(sum16(h, 0, 20)), 0xffff) << trial;
    }
}

TEST_F(Rewrite, AddressesAndChecksumsUnderEachFlag) {
    for (const Fixture &fx : fixtures()) {
        for (const Flags &fl : flag_sets) {
            SCOPED_TRACE(std::string(fx.name) + " " + fl.name);
            const Expectation e = expect(fx.frame, fx.ip, fl.s, fl.d);
            // The fixture is checked before the rewrite. Otherwise a frame that was built with a
            // wrong checksum would show up as a failure of the rewrite.
            for (const Check &c : e.checks) ASSERT_TRUE(valid(fx.frame, c)) << "fixture's own " << c.what;
            const Bytes out = rewrite(fx.frame, fl.s, fl.d);
            ASSERT_EQ(out.size(), fx.frame.size());
            for (const Check &c : e.checks) EXPECT_TRUE(valid(out, c)) << c.what << " checksum";
            for (const Address &a : e.addresses) {
                const uint32_t orig = get32(fx.frame, a.offset);
                EXPECT_EQ(get32(out, a.offset), a.rewritten ? E(orig) : orig) << a.what;
            }
            // Whatever expect() does not list as free to change must be equal byte for byte, so a
            // stray write to a port, a TTL or the payload is caught as well.
            for (size_t i = 0; i < out.size(); i++)
                if (!e.may_change.count(i)) {
                    EXPECT_EQ(out[i], fx.frame[i]) << "byte " << i;
                }
            // a checksum that was given stays given
            for (const Check &c : e.checks) EXPECT_NE(get16(out, c.field), 0) << c.what;
        }
    }
}

TEST_F(Rewrite, PortUnreachableUnderOneFlag) {
    // The host 192.168.7.9 answers a datagram from 10.1.1.1: under -d the
    // outer destination and, in the quote, the source (the same host) change.
    const Bytes frame = fixtures()[4].frame;
    // The offsets below follow from 14 bytes of Ethernet: outer source at 26 and destination at
    // 30, then the ICMP header at 34 and the quoted IPv4 header at 42, with its source at 54 and
    // destination at 58.
    const uint32_t host = 0x0a010101, other = 0xc0a80709;
    const Bytes d = rewrite(frame, false, true);
    EXPECT_EQ(get32(d, 26), other);
    EXPECT_EQ(get32(d, 30), E(host));
    EXPECT_EQ(get32(d, 42 + 12), E(host));
    EXPECT_EQ(get32(d, 42 + 16), other);
    const Bytes s = rewrite(frame, true, false);
    EXPECT_EQ(get32(s, 26), E(other));
    EXPECT_EQ(get32(s, 30), host);
    EXPECT_EQ(get32(s, 42 + 12), host);
    EXPECT_EQ(get32(s, 42 + 16), E(other));
}

TEST_F(Rewrite, PacketsWithoutIpv4OrFlagsAreLeftExactlyAsTheyWere) {
    // These are rewritten without -6, as rewrite() leaves ipv6 false by default, so both flags
    // must pass them by.
    const Bytes v6 = PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").tcp(1000, 80).payload("six").build();
    const Bytes v6udp = PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").udp(1000, 53).payload("six").build();
    // A 28-byte body, the size of ARP for IPv4 over Ethernet, with the type field set to 0x0806.
    const Bytes arp = [] {
        Bytes b = PacketBuilder().eth().payload(Bytes(28, 1)).build();
        b[12] = 0x08;
        b[13] = 0x06;
        return b;
    }();
    for (const Bytes &frame : {v6, v6udp, arp})
        for (const Flags &fl : flag_sets) EXPECT_EQ(rewrite(frame, fl.s, fl.d), frame) << fl.name;
    for (const Fixture &fx : fixtures()) EXPECT_EQ(rewrite(fx.frame, false, false), fx.frame) << fx.name;
}

// Every capture length of a fixture: each captured address, or the
// captured part of one the cut runs through, is rewritten as in the whole
// packet, every captured checksum agrees with the captured bytes and the rest
// of the original behind them, and nothing else changes.
static void expect_rewritten_as_far_as_captured(const Fixture &fx, const Expectation &e, bool ipv6) {
    const Bytes full = rewrite(fx.frame, true, true, SIZE_MAX, ipv6);
    const size_t width = ipv6 ? 16 : 4;
    // Runs from an empty capture up to and including the full length, so cuts within headers,
    // addresses and checksums all come up.
    for (size_t n = 0; n <= fx.frame.size(); n++) {
        SCOPED_TRACE(std::string(fx.name) + " cut at " + std::to_string(n));
        const Bytes cut = rewrite(fx.frame, true, true, n, ipv6);
        ASSERT_EQ(cut.size(), n);
        for (const Address &a : e.addresses)
            if (a.offset < n) {
                // An address the cut runs through is compared over its captured part: with the
                // source at 26 and n at 28, two bytes.
                const size_t end = std::min(n, a.offset + width);
                EXPECT_EQ(Bytes(cut.begin() + a.offset, cut.begin() + end), Bytes(full.begin() + a.offset, full.begin() + end))
                    << a.what;
            }
        // A captured checksum may cover bytes beyond the cut, which nobody rewrote. Putting the
        // original tail back shows whether the update counted the captured changes alone: cut at
        // 28, the IPv4 header checksum must account for two new source bytes and two old ones.
        Bytes spliced = cut;
        spliced.insert(spliced.end(), fx.frame.begin() + n, fx.frame.end());
        for (const Check &c : e.checks)
            if (c.field + 2 <= n) {
                EXPECT_TRUE(valid(spliced, c)) << c.what;
            }
        for (size_t i = 0; i < n; i++)
            if (!e.may_change.count(i)) {
                ASSERT_EQ(cut[i], fx.frame[i]) << "byte " << i;
            }
    }
}

TEST_F(Rewrite, TruncatedCapturesAreRewrittenAsFarAsTheyGo) {
    for (const Fixture &fx : fixtures()) expect_rewritten_as_far_as_captured(fx, expect(fx.frame, fx.ip, true, true), false);
}

TEST_F(Rewrite, AnAddressTheCaptureCutsKeepsTheCapturedBytesOfItsMapping) {
    // The cipher's first k output bits depend on the first k input bits
    // only; prefix substitution replaces the prefix bits that were captured.
    const Bytes tcp = PacketBuilder().eth().ipv4("192.168.7.9", "172.16.5.1").tcp(1, 2).payload("cut").build();
    const Bytes unreachable6 = fixtures6()[4].frame;   // quotes 2001:db8:2::20 as its destination
    // The whole address is mapped and laid out first byte first, so a case can take as many
    // leading bytes as its capture holds.
    auto mapped = [](const Bytes &f, size_t at) {
        const uint32_t a = pp_anonymize(get32(f, at));
        return Bytes{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    };
    struct Case {
        const char *what;
        const Bytes &frame;
        size_t captured;
        bool s, d, ipv6;
        const char *prefix;   // null: the cipher
        size_t at;
        Bytes expected;       // the captured bytes of the address
    } cases[] = {
        {"source cut after 3 bytes", tcp, 14 + 15, true, false, false, nullptr, 26, quote(mapped(tcp, 26), 3)},
        {"destination cut after 1 byte", tcp, 14 + 17, false, true, false, nullptr, 30, {mapped(tcp, 30)[0]}},
        {"/20 prefix over 3 bytes", tcp, 14 + 15, true, false, false, "10.1.16.0/20", 26, {10, 1, 16 | 7}},
        {"/12 prefix over 2 bytes", tcp, 14 + 14, true, false, false, "172.16.0.0/12", 26, {172, 16 | 8}},
        {"/8 prefix, destination over 2 bytes", tcp, 14 + 18, true, true, false, "10.0.0.0/8", 30, {10, 16}},
        {"ICMPv6 error at a 96-byte snapshot: 80 bits of the quoted destination", unreachable6, 96, true, false, true,
         nullptr, 86, quote(E6(unreachable6, 86), 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The mode outlives the call, so every row sets its own, including those that go back to
        // the cipher.
        if (c.prefix) enc_init(ENC_PREFIX_SUBSTITUTION, c.prefix);
        else enc_init(ENC_CRYPTOPAN, KEY);
        const Bytes out = rewrite(c.frame, c.s, c.d, c.captured, c.ipv6);
        ASSERT_EQ(out.size(), c.captured);
        // A check on the table itself: the expected bytes must reach exactly to the cut, or the
        // comparison up to out.end() below would cover something else.
        ASSERT_EQ(c.at + c.expected.size(), c.captured);
        EXPECT_EQ(Bytes(out.begin() + c.at, out.end()), c.expected);
    }
}

TEST_F(Rewrite, UdpChecksumThatComesOutZeroIsSentAsAllOnes) {
    // Find a prefix-substitution address that makes this datagram's checksum
    // exactly zero: it must come out as 0xffff, since 0 means "none".
    const Bytes frame = PacketBuilder().eth().ipv4("10.1.1.1", "10.1.1.2").udp(7, 9).payload("zero sum").build();
    const size_t ip = 14, udp = 34;
    const uint16_t udp_len = get16(frame, udp + 4);
    Bytes body = frame;
    body[udp + 6] = body[udp + 7] = 0;
    // The part of the sum that does not depend on addresses: UDP header and payload with the
    // checksum as zero, then protocol 17 and the UDP length from the pseudo-header.
    const uint32_t rest = sum16(body, udp, frame.size()) + 17 + udp_len;
    uint32_t found = 0;
    // A /32 prefix turns both addresses into the same a, so each half of it counts twice. A folded
    // sum of 0xffff has the complement 0, the value wanted. Doubling runs through every remainder
    // modulo 65535 as low goes up, so a match exists for whatever rest is; here the first is
    // 10.0.180.132. Zero can mean "not found", since a starts at 10.0.0.0.
    for (uint32_t low = 0; low < 0x10000 && !found; low++) {
        const uint32_t a = 0x0a000000 | low;
        if (fold(rest + 2 * (a >> 16) + 2 * (a & 0xffff)) == 0xffff) found = a;
    }
    ASSERT_NE(found, 0u);
    const std::string prefix = std::to_string(found >> 24) + "." + std::to_string(found >> 16 & 255) + "." +
                               std::to_string(found >> 8 & 255) + "." + std::to_string(found & 255) + "/32";
    enc_init(ENC_PREFIX_SUBSTITUTION, prefix.c_str());
    const Bytes out = rewrite(frame, true, true);
    EXPECT_EQ(get32(out, ip + 12), found);
    EXPECT_EQ(get32(out, ip + 16), found);
    EXPECT_EQ(get16(out, udp + 6), 0xffff);
    // Sums the finished datagram afresh, with the two addresses, the protocol and the length as
    // the starting value, to show that 0xffff in the field is arithmetically as good as the zero
    // it replaces.
    EXPECT_EQ(fold(sum16(out, udp, out.size(), sum16(out, ip + 12, ip + 20) + 17 + udp_len)), 0xffff);
}

TEST_F(Rewrite, Ipv6AddressesAndChecksumsUnderEachFlag) {
    for (const Fixture &fx : fixtures6()) {
        for (const Flags &fl : flag_sets) {
            SCOPED_TRACE(std::string(fx.name) + " " + fl.name);
            const Expectation e = expect6(fx.frame, fx.ip, fl.s, fl.d);
            for (const Check &c : e.checks) ASSERT_TRUE(valid(fx.frame, c)) << "fixture's own " << c.what;
            // SIZE_MAX is passed just to reach the last argument, which turns on -6.
            const Bytes out = rewrite(fx.frame, fl.s, fl.d, SIZE_MAX, true);
            ASSERT_EQ(out.size(), fx.frame.size());
            for (const Check &c : e.checks) EXPECT_TRUE(valid(out, c)) << c.what << " checksum";
            for (const Address &a : e.addresses)
                EXPECT_EQ(bytes16(out, a.offset), a.rewritten ? E6(fx.frame, a.offset) : bytes16(fx.frame, a.offset))
                    << a.what;
            for (size_t i = 0; i < out.size(); i++)
                if (!e.may_change.count(i)) {
                    EXPECT_EQ(out[i], fx.frame[i]) << "byte " << i;
                }
        }
    }
}

// An incremental update carries an existing error along, whereas computing the checksum anew would
// make a damaged packet look sound. One checksum is damaged at a time.
TEST_F(Rewrite, Ipv6ChecksumThatWasWrongStaysWrong) {
    for (const Fixture &fx : fixtures6()) {
        const Expectation e = expect6(fx.frame, fx.ip, true, true);
        for (const Check &c : e.checks) {
            SCOPED_TRACE(std::string(fx.name) + ": " + c.what);
            Bytes wrong = fx.frame;
            // Flipping these bits of the low byte moves the checksum by at least 2 and at most 90,
            // never by 0 or 65535, so it cannot become right by accident.
            wrong[c.field + 1] ^= 0x5a;
            const Bytes out = rewrite(wrong, true, true, SIZE_MAX, true);
            EXPECT_FALSE(valid(out, c));
            // off by exactly what it was off before
            EXPECT_EQ(fold(sum16(out, c.from, c.to, pseudo_sum(out, c))),
                      fold(sum16(wrong, c.from, c.to, pseudo_sum(wrong, c))));
        }
    }
}

TEST_F(Rewrite, Ipv6TruncatedCapturesAreRewrittenAsFarAsTheyGo) {
    for (const Fixture &fx : fixtures6())
        expect_rewritten_as_far_as_captured(fx, expect6(fx.frame, fx.ip, true, true), true);
}

// The outcome tells a packet left alone on request from one that kept addresses it was asked to
// hide: IPv6 with -d but no -6 is MURROW_KEPT_IPV6, while IPv6 with neither -s nor -d is
// MURROW_UNTOUCHED, with or without -6.
TEST_F(Rewrite, WhatEachPacketCameTo) {
    const Bytes v4 = fixtures()[0].frame, v6 = fixtures6()[0].frame;
    const Bytes arp = [] {
        Bytes b = PacketBuilder().eth().payload(Bytes(28, 1)).build();
        b[12] = 0x08;
        b[13] = 0x06;
        return b;
    }();
    struct Case {
        const Bytes *frame;
        bool s, d, ipv6;
        murrow_outcome_t outcome;
    } cases[] = {
        {&v4, true, false, false, MURROW_REWROTE_IPV4}, {&v4, false, false, true, MURROW_UNTOUCHED},
        {&v6, false, true, false, MURROW_KEPT_IPV6},    {&v6, true, true, true, MURROW_REWROTE_IPV6},
        {&v6, false, false, true, MURROW_UNTOUCHED},    {&v6, false, false, false, MURROW_UNTOUCHED},
        {&arp, true, true, true, MURROW_UNTOUCHED},
    };
    for (const Case &c : cases) {
        // The packet is handled directly because rewrite() drops the return value that is tested
        // here.
        plover_packet_t *packet = trace_create_packet();
        trace_construct_packet(packet, TRACE_TYPE_ETH, c.frame->data(), uint16_t(c.frame->size()));
        EXPECT_EQ(murrow_anonymise_packet(packet, c.s, c.d, c.ipv6), c.outcome);
        trace_destroy_packet(packet);
    }
}

TEST_F(Rewrite, TunnelledPacketsAndHomeAddressesAreSaidToBeKept) {
    const char *A = "2001:db8:1::10", *B = "2001:db8:2::20";
    // a destination options header with a home address option (at 8n+6)
    Bytes home = {1, 2, 0, 0, 0xc9, 16};
    for (int i = 0; i < 16; i++) home.push_back(uint8_t(0x20 + i));
    const Bytes v4 = PacketBuilder().eth().ipv4("10.1.1.1", "10.2.2.2").udp(1, 2).payload("x").build();
    const Bytes six_in_four = PacketBuilder().eth().ipv4("10.1.1.1", "10.2.2.2").ipv6(A, B).udp(1, 2).payload("x").build();
    const Bytes four_in_four = PacketBuilder().eth().ipv4("10.1.1.1", "10.2.2.2").ipv4("10.3.3.3", "10.4.4.4").udp(1, 2).build();
    const Bytes six_in_six = PacketBuilder().eth().ipv6(A, B).ipv6(B, A).udp(1, 2).payload("x").build();
    const Bytes four_in_six = PacketBuilder().eth().ipv6(A, B).ipv4("10.3.3.3", "10.4.4.4").udp(1, 2).build();
    const Bytes home_address = PacketBuilder().eth().ipv6(A, B).ipv6_ext(60, home).tcp(1, 2).payload("m").build();
    // The 14 bytes of Ethernet are dropped, since the quote begins with the IP header.
    const Bytes quoted_6in4 = PacketBuilder().eth().ipv4("10.9.9.9", "10.1.1.1").icmp(3, 1).raw(Bytes(six_in_four.begin() + 14, six_in_four.end()))
                                  .build();
    // Something is reported as kept once a byte of it was captured and the flags asked for it. The
    // inner IPv6 source starts at 14 + 20 + 8 = 42, so a capture of 42 bytes reports nothing and
    // one of 43 reports MURROW_KEPT_6IN4. The home address stands for a source, so -d alone does
    // not report it; its first byte is at 14 + 40 + 8 = 62.
    struct Case {
        const char *what;
        const Bytes &frame;
        bool s, d, ipv6;
        unsigned kept;
        size_t captured = SIZE_MAX;
    } cases[] = {
        {"plain IPv4", v4, true, true, true, 0},
        {"6in4", six_in_four, true, false, false, MURROW_KEPT_6IN4},
        {"6in4 under -6", six_in_four, false, true, true, MURROW_KEPT_6IN4},
        {"6in4 cut before the inner addresses", six_in_four, true, true, true, 0, 14 + 20 + 8},
        {"6in4 with a byte of the inner source", six_in_four, true, true, true, MURROW_KEPT_6IN4, 14 + 20 + 9},
        {"6in4 quoted by an ICMP error", quoted_6in4, false, true, false, MURROW_KEPT_6IN4},
        {"IPv4 in IPv4", four_in_four, true, false, false, MURROW_KEPT_TUNNELLED},
        {"IPv6 in IPv6", six_in_six, true, true, true, MURROW_KEPT_TUNNELLED},
        {"IPv6 in IPv6 without -6: copied whole", six_in_six, true, true, false, 0},
        {"IPv4 in IPv6", four_in_six, false, true, true, MURROW_KEPT_TUNNELLED},
        {"home address option", home_address, true, false, true, MURROW_KEPT_HOME_ADDRESS},
        {"home address option, only destinations asked", home_address, false, true, true, 0},
        {"home address option cut before its address", home_address, true, true, true, 0, 14 + 40 + 8},
        {"no flags", six_in_four, false, false, true, 0},
    };
    for (const Case &c : cases) {
        plover_packet_t *packet = trace_create_packet();
        // The minimum is taken before the cast, so the SIZE_MAX default turns into the frame's
        // length and not into 65535.
        trace_construct_packet(packet, TRACE_TYPE_ETH, c.frame.data(), uint16_t(std::min(c.captured, c.frame.size())));
        // Starts at a value no row expects, so the rows with 0 fail unless the call really writes
        // its result, even when it leaves the packet alone.
        unsigned kept = 99;
        murrow_anonymise_packet(packet, c.s, c.d, c.ipv6, &kept);
        EXPECT_EQ(kept, c.kept) << c.what;
        trace_destroy_packet(packet);
    }
}

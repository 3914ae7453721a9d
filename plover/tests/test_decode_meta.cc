// Meta-data headers in front of frames (cooked capture, pflog, Prism,
// radiotap) and VXLAN inside UDP.
#include <gtest/gtest.h>

#include "decode_int.h"
#include "test_decode_util.h"

using namespace decode_test;

namespace {

// Builds a bare IPv4 packet with no link header: 20 bytes of IPv4, 8 of UDP and n filler bytes.
// With n = 4 that is 32 bytes, so the UDP header starts at offset 20 and its payload at 28,
// offsets the VXLAN tests rely on.
Bytes ip4_udp(uint16_t dport, size_t n) {
    Bytes body(n, 0x11);
    return PacketBuilder().ipv4("192.0.2.1", "192.0.2.2").udp(40000, dport).payload(body).build();
}

// Puts a 16-byte Linux cooked header in front of rest. The pair of hatype and protocol decides
// which link type the next step reports, so tests vary these two and keep the packet type at 0.
Bytes cooked(uint16_t hatype, uint16_t protocol, const Bytes &rest) {
    return PacketBuilder().sll(0, hatype, protocol).raw(rest).build();
}

// Holds what one meta step left behind. The link type and the remaining count go in and come out
// through the same fields, so a test can also see that a failed step kept or cleared them.
struct MetaStep {
    void *next;
    plover_linktype_t linktype;
    uint32_t remaining;
};

// The next pointer aims into header's storage, so the Bytes passed in must outlive the result. The
// remaining count is the caller's claim and may be smaller than the buffer, which is how short
// captures are simulated.
MetaStep step(const Bytes &header, plover_linktype_t linktype, uint32_t remaining) {
    MetaStep s{nullptr, linktype, remaining};
    s.next = trace_get_payload_from_meta(header.data(), &s.linktype, &s.remaining);
    return s;
}

// Turns a pointer into b into a plain number, with -1 for null, so that failure can stand in an
// expectation table like any other offset.
long offset(const Bytes &b, const void *p) { return p ? long(static_cast<const uint8_t *>(p) - b.data()) : -1; }

TEST(MetaHeader, CookedCaptureTellsWhetherAnEthernetHeaderFollows) {
    Bytes ip = ip4_udp(53, 4);
    Bytes network = cooked(1, 0x0800, ip);
    MetaStep s = step(network, TRACE_TYPE_LINUX_SLL, uint32_t(network.size()));
    EXPECT_EQ(offset(network, s.next), 16);
    EXPECT_EQ(s.linktype, TRACE_TYPE_NONE);
    EXPECT_EQ(s.remaining, ip.size());
    EXPECT_EQ(static_cast<uint8_t *>(s.next)[0] >> 4, 4) << "the IPv4 header itself";

    // Same hardware type 1 as above, but protocol 0x0060 instead of an EtherType: now a full
    // Ethernet header follows the cooked one, and the step must say so.
    Bytes frame = cooked(1, 0x0060, PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").build());
    s = step(frame, TRACE_TYPE_LINUX_SLL, uint32_t(frame.size()));
    EXPECT_EQ(offset(frame, s.next), 16);
    EXPECT_EQ(s.linktype, TRACE_TYPE_ETH);

    // other hardware types map through the library's table
    Bytes radio = cooked(803, 0x0019, Bytes(20, 0));
    EXPECT_EQ(step(radio, TRACE_TYPE_LINUX_SLL, 36).linktype, TRACE_TYPE_80211_RADIO);
    // The claimed length is 16 + 40 = 56. Filling with 0x60 gives the first byte behind the header
    // version nibble 6, in agreement with 0x86DD.
    Bytes tun = cooked(65534, 0x86DD, Bytes(40, 0x60));
    EXPECT_EQ(step(tun, TRACE_TYPE_LINUX_SLL, 56).linktype, TRACE_TYPE_NONE);

    // One byte less than the cooked header needs. The buffer still holds the whole packet, so the
    // failure can only come from the count.
    s = step(network, TRACE_TYPE_LINUX_SLL, 15);
    EXPECT_EQ(s.next, nullptr);
    EXPECT_EQ(s.remaining, 0u);
    EXPECT_EQ(s.linktype, TRACE_TYPE_LINUX_SLL) << "a failed step leaves the link type";
}

TEST(MetaHeader, LinuxSllStepReportsItsFields) {
    Bytes frame = cooked(772, 0x86DD, Bytes(4, 0));
    uint16_t hatype = 0, next = 0;
    uint32_t rem = uint32_t(frame.size());
    void *p = trace_get_payload_from_linux_sll(frame.data(), &hatype, &next, &rem);
    EXPECT_EQ(offset(frame, p), 16);
    EXPECT_EQ(hatype, 772);
    EXPECT_EQ(next, 0x86DD);
    EXPECT_EQ(rem, 4u);
    // All three outputs are optional; without a count there is no length check and the same
    // pointer comes back.
    EXPECT_EQ(trace_get_payload_from_linux_sll(frame.data(), nullptr, nullptr, nullptr), p);
    rem = 15;
    EXPECT_EQ(trace_get_payload_from_linux_sll(frame.data(), &hatype, &next, &rem), nullptr);
    EXPECT_EQ(rem, 0u);
}

// Checks both sides of each size limit. A header that just fits succeeds with a non-null pointer
// and 0 bytes remaining, which callers must tell apart from the null pointer of a cut header:
// pflog passes at 49 and fails at 48.
TEST(MetaHeader, FixedSizeHeadersNeedEveryByte) {
    struct {
        const char *what;
        plover_linktype_t linktype;
        uint32_t captured;
        long next;                     // -1: fails
        plover_linktype_t after;
        uint32_t remaining;
    } cases[] = {
        {"pflog with 48 bytes", TRACE_TYPE_PFLOG, 48, -1, TRACE_TYPE_PFLOG, 0},
        {"pflog with 49 bytes: an empty payload", TRACE_TYPE_PFLOG, 49, 49, TRACE_TYPE_NONE, 0},
        {"pflog with a packet behind it", TRACE_TYPE_PFLOG, 80, 49, TRACE_TYPE_NONE, 31},
        {"Prism with 143 bytes", TRACE_TYPE_80211_PRISM, 143, -1, TRACE_TYPE_80211_PRISM, 0},
        {"Prism with 144 bytes", TRACE_TYPE_80211_PRISM, 144, 144, TRACE_TYPE_80211, 0},
        {"Prism with a frame behind it", TRACE_TYPE_80211_PRISM, 200, 144, TRACE_TYPE_80211, 56},
    };
    // As long as the largest captured value in the table, so no row claims more bytes than exist.
    Bytes area(200, 0);
    for (const auto &c : cases) {
        MetaStep s = step(area, c.linktype, c.captured);
        EXPECT_EQ(offset(area, s.next), c.next) << c.what;
        EXPECT_EQ(s.linktype, c.after) << c.what;
        EXPECT_EQ(s.remaining, c.remaining) << c.what;
    }
}

// Makes a zeroed radiotap header with it_len stored little-endian in bytes 2 and 3. When total is
// 3 or less the field does not fit and is left out.
Bytes radiotap(uint16_t it_len, size_t total) {
    Bytes b(total ? total : 1, 0);   // a header pointer is never null
    if (total > 3) {
        b[2] = uint8_t(it_len);
        b[3] = uint8_t(it_len >> 8);
    }
    return b;
}

// A usable it_len lies between the 8-byte fixed header and the captured length, both included. For
// example, 18 out of 60 steps to offset 18 and leaves 42, while 61 out of 60 fails and leaves 0.
TEST(MetaHeader, RadiotapLengthIsCheckedAgainstTheCapture) {
    struct {
        const char *what;
        uint16_t it_len;
        uint32_t captured;
        long next;
        uint32_t remaining;
    } cases[] = {
        {"it_len 8, nothing behind", 8, 8, 8, 0},
        {"it_len 18 with a frame behind", 18, 60, 18, 42},
        {"it_len as long as the capture", 60, 60, 60, 0},
        {"it_len beyond the capture", 61, 60, -1, 0},
        {"it_len 0 would not step at all", 0, 60, -1, 0},
        {"it_len below its own fixed header", 7, 60, -1, 0},
        {"fixed header itself cut short", 8, 7, -1, 0},
        {"nothing captured", 8, 0, -1, 0},
    };
    for (const auto &c : cases) {
        // the buffer is exactly as long as the capture, so reading it_len
        // from a header shorter than four bytes would show
        Bytes b = radiotap(c.it_len, c.captured);
        MetaStep s = step(b, TRACE_TYPE_80211_RADIO, c.captured);
        EXPECT_EQ(offset(b, s.next), c.next) << c.what;
        EXPECT_EQ(s.remaining, c.remaining) << c.what;
        EXPECT_EQ(s.linktype, c.next >= 0 ? TRACE_TYPE_80211 : TRACE_TYPE_80211_RADIO) << c.what;
    }
}

// Having no meta header differs from having a cut one: the pointer is null in both cases, but here
// the count stays at 34, where a failed meta step sets it to 0.
TEST(MetaHeader, OtherLinkTypesHaveNone) {
    Bytes frame = PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").build();
    for (plover_linktype_t lt : {TRACE_TYPE_ETH, TRACE_TYPE_NONE, TRACE_TYPE_80211, TRACE_TYPE_LINUX_SLL2}) {
        MetaStep s = step(frame, lt, 34);
        EXPECT_EQ(s.next, nullptr);
        EXPECT_EQ(s.remaining, 34u) << "untouched";
        EXPECT_EQ(s.linktype, lt);
    }
}

// The link type and length are reported even when the result is null. Note that pflog yields null
// here although trace_get_payload_from_meta can step over it.
TEST(MetaHeader, PacketMetaIsTheBufferOfMetaLinkTypesOnly) {
    struct {
        plover_linktype_t linktype;
        bool meta;
    } cases[] = {
        {TRACE_TYPE_LINUX_SLL, true},  {TRACE_TYPE_80211_PRISM, true}, {TRACE_TYPE_80211_RADIO, true},
        {TRACE_TYPE_PFLOG, false},     {TRACE_TYPE_ETH, false},        {TRACE_TYPE_NONE, false},
    };
    Bytes frame(200, 0);
    for (const auto &c : cases) {
        Packet p(c.linktype, frame);
        plover_linktype_t lt = TRACE_TYPE_UNKNOWN;
        uint32_t rem = 0;
        void *meta = trace_get_packet_meta(p, &lt, &rem);
        EXPECT_EQ(meta != nullptr, c.meta) << c.linktype;
        if (meta) {
            EXPECT_EQ(p.offset(meta), 0);
        }
        EXPECT_EQ(lt, c.linktype);
        EXPECT_EQ(rem, 200u);
        EXPECT_EQ(trace_get_packet_meta(p, &lt, nullptr), meta) << "no counter is needed";
    }
}

// Each call runs in a child process, so rem and lt keep their values here. The second argument
// must match the child's error output, which ties the death to the argument that was null.
TEST(MetaHeaderDeathTest, NullArgumentsStopTheProgram) {
    Packet p(TRACE_TYPE_LINUX_SLL, Bytes(20, 0));
    uint32_t rem = 20;
    EXPECT_DEATH(trace_get_packet_meta(p, nullptr, &rem), "linktype");
    plover_linktype_t lt = TRACE_TYPE_LINUX_SLL;
    EXPECT_DEATH(trace_get_payload_from_meta(p.start(), &lt, nullptr), "remaining");
}

// ---- VXLAN ----

plover_udp_t *udp_of(Bytes &ip) { return reinterpret_cast<plover_udp_t *>(ip.data() + 20); }

TEST(Vxlan, OnlyPort4789CarriesIt) {
    Bytes other = ip4_udp(4790, 16);
    // Counted from the UDP header: 8 + 16 = 24. A port mismatch leaves the count alone, unlike a
    // capture that is too short.
    uint32_t rem = 24;
    EXPECT_EQ(trace_get_vxlan_from_udp(udp_of(other), &rem), nullptr);
    EXPECT_EQ(rem, 24u);

    Bytes inner = PacketBuilder().eth().ipv4("10.9.0.1", "10.9.0.2").udp(1, 2).build();
    Bytes vxlan_header = {0x08, 0, 0, 0, 0, 0x12, 0x34, 0};
    // Offsets in this packet: UDP at 20, VXLAN at 28, inner Ethernet at 36, inner IPv4 at 36 + 14
    // = 50. The count starts at the UDP header and shrinks by 8 at each of the two steps.
    Bytes ip = PacketBuilder().ipv4("192.0.2.1", "192.0.2.2").udp(40000, 4789).payload(vxlan_header).raw(inner).build();
    rem = uint32_t(ip.size() - 20);
    uint8_t *vx = trace_get_vxlan_from_udp(udp_of(ip), &rem);
    EXPECT_EQ(offset(ip, vx), 28);
    EXPECT_EQ(rem, 8 + inner.size());
    EXPECT_EQ(vx[5], 0x12);
    uint8_t *frame = trace_get_payload_from_vxlan(vx, &rem);
    EXPECT_EQ(offset(ip, frame), 36);
    EXPECT_EQ(rem, inner.size());
    EXPECT_EQ(trace_get_payload_from_vxlan(vx, nullptr), frame);

    // the frame behind it decodes like any Ethernet frame
    uint16_t et = 0;
    void *l3 = trace_get_payload_from_layer2(frame, TRACE_TYPE_ETH, &et, &rem);
    EXPECT_EQ(offset(ip, l3), 50);
    EXPECT_EQ(et, 0x0800);
}

TEST(Vxlan, ShortCapturesFailCleanly) {
    // seven bytes of payload: the VXLAN pointer, then no header behind it
    Bytes ip = ip4_udp(4789, 7);
    // 8 bytes of UDP header plus 7 of payload. The first step succeeds with 7 left, one short of
    // the VXLAN header, so the second returns null and clears the count.
    uint32_t rem = 15;
    uint8_t *vx = trace_get_vxlan_from_udp(udp_of(ip), &rem);
    EXPECT_EQ(offset(ip, vx), 28);
    EXPECT_EQ(rem, 7u);
    EXPECT_EQ(trace_get_payload_from_vxlan(vx, &rem), nullptr);
    EXPECT_EQ(rem, 0u);

    // a UDP header cut before its destination port is not read
    Bytes cut_udp(23, 0);
    // Copies the IPv4 header and 3 UDP bytes. The destination port takes UDP bytes 2 and 3, so its
    // second byte would lie just past the end of this buffer.
    std::copy(ip.begin(), ip.begin() + 23, cut_udp.begin());
    rem = 3;
    EXPECT_EQ(trace_get_vxlan_from_udp(reinterpret_cast<plover_udp_t *>(cut_udp.data() + 20), &rem), nullptr);
    EXPECT_EQ(rem, 0u);
    // the port is there but not the rest of the UDP header
    rem = 6;
    EXPECT_EQ(trace_get_vxlan_from_udp(udp_of(ip), &rem), nullptr);
    EXPECT_EQ(rem, 0u);
}

}  // namespace

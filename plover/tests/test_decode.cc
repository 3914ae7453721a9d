// The decoders from the link header to the transport payload: a table of
// crafted frames with the headers, protocols, byte counts and anomalies each
// must give, a sweep that cuts every frame at every length, the server-port
// rule and the TCP option walk.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "test_decode_util.h"

using namespace decode_test;

namespace {

// One past the last real anomaly, so the counter loop, which stops below PLOVER_ANOMALY_COUNT,
// never matches it and a row marked NONE expects zero in each counter.
constexpr plover_anomaly_t NONE = PLOVER_ANOMALY_COUNT;

// One row of the table: a frame and what the decoders must answer for it. Rows are filled by
// position, so a field added or moved here shifts the meaning of the values in each row; several
// neighbours are plain integers and would still compile.
struct FrameCase {
    std::string what;
    Bytes frame;
    int linktype;
    long l3_offset;            // -1: no layer-3 header
    uint16_t ethertype;
    // Counts to the end of the captured bytes, link padding included: the 60-byte padded frame
    // gives 60 - 14 = 46 although its IPv4 packet is 40 bytes long.
    uint32_t l3_remaining;
    long transport_offset;     // -1: no transport header
    uint8_t proto;             // reported even without a transport header (later fragments)
    // Bounded by the IP length as well as by the capture, so the same padded frame gives 20 here:
    // 40 bytes of IPv4 packet less the 20-byte header. It is 0 when there is no transport header.
    uint32_t transport_remaining;
    // Taken from the length fields, so it can exceed what was captured: the TCP frame cut at byte
    // 58 still reports 100. It is 0 where the decoders find no usable transport header.
    size_t payload_length;
    // Host byte order, and 0 for protocols without ports and for later fragments. A TCP header cut
    // after 10 bytes still yields both ports, as they are its first four bytes.
    uint16_t sport, dport;
    plover_anomaly_t anomaly;  // the one anomaly decoding counts, or NONE
};

// Repeats a to z, so byte 26 is 'a' again. No byte is zero, which keeps payload distinct from the
// zero padding some frames carry.
Bytes payload(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t('a' + i % 26);
    return b;
}

// The transport header starts at 14 + 20 = 34 unless IP options are added.
PacketBuilder eth_ip4() { return PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2"); }
// The first header after IPv6 starts at 14 + 40 = 54; extension headers push the transport
// further.
PacketBuilder eth_ip6() { return PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2"); }

// Raw IPv4 and IPv6 packets, to put behind hand-made link headers.
Bytes ip4_udp(size_t n) {
    // Gives 20 + 8 + n bytes. Rows add the link header in front: 20 bytes of cooked v2 and n = 3
    // put UDP at 40 with 8 + 3 = 11 bytes remaining.
    return PacketBuilder().ipv4("192.0.2.1", "192.0.2.2").udp(5000, 53).payload(payload(n)).build();
}
Bytes ip6_udp(size_t n) {
    // Gives 40 + 8 + n bytes, so behind a 4-byte loopback header UDP starts at 44.
    return PacketBuilder().ipv6("2001:db8::1", "2001:db8::2").udp(5000, 53).payload(payload(n)).build();
}

// Turns a braced list into Bytes so that it can be passed to concat. It swaps nothing: multi-byte
// fields have to be written out in wire order by the caller.
Bytes be(std::initializer_list<uint8_t> b) { return Bytes(b); }

// Builds the 20-byte cooked v2 header. Unlike v1, the protocol comes first, and the hardware type
// sits at bytes 8 and 9; both are written high byte first.
Bytes sll2_header(uint16_t protocol, uint16_t hatype) {
    return be({uint8_t(protocol >> 8), uint8_t(protocol), 0, 0, 0, 0, 0, 1, uint8_t(hatype >> 8), uint8_t(hatype),
               4, 6, 2, 0, 0, 0, 0, 1, 0, 0});
}

// An 802.11 data frame header of 24 bytes (or 26 with QoS control) and LLC/SNAP naming ethertype.
Bytes wifi_data(uint8_t fc0, uint8_t fc1, uint16_t ethertype) {
    // Bit 0x80 of the first frame control byte marks the QoS subtypes, which carry two more bytes.
    // With the 8 bytes of LLC/SNAP the network header lands at 32 for 0x08 and at 34 for 0x88.
    Bytes h(fc0 & 0x80 ? 26 : 24, 0);
    h[0] = fc0;
    h[1] = fc1;
    // The EtherType is the last two bytes of the LLC/SNAP header. A caller that sets bit 0x40 in
    // fc1 marks the body as encrypted, and the table then expects no layer 3 even though readable
    // bytes follow.
    return concat(h, be({0xAA, 0xAA, 0x03, 0, 0, 0, uint8_t(ethertype >> 8), uint8_t(ethertype)}));
}

// An 802.11 QoS data frame between two access points: 32 header bytes, then LLC/SNAP for IPv6.
Bytes four_address_qos() {
    // The usual 24 bytes, 6 for the fourth address and 2 of QoS control. The address is present
    // because 0x03 below sets both the to-DS and from-DS bits; with the LLC/SNAP header IPv6
    // starts at 40.
    Bytes h(32, 0);
    h[0] = 0x88;
    h[1] = 0x03;
    return concat(h, be({0xAA, 0xAA, 0x03, 0, 0, 0, 0x86, 0xDD}));
}

// 59 bytes: IPv4 at 14, TCP at 34, payload at 54. The damaged rows cut it or overwrite a byte at a
// fixed index, so changing its layout would make them damage a different field.
const Bytes tcp_plain = eth_ip4().tcp(1234, 80, 1, 0, suite_testing::ACK).payload(payload(5)).build();
// Four option bytes make the IPv4 header 24 bytes long and move TCP to 38. A cut at 36 therefore
// leaves the fixed header whole and the options incomplete.
const Bytes ip_options = eth_ip4().ip_options({0x94, 0x04, 0, 0}).tcp(1234, 80).payload(payload(6)).build();
// Extension headers of 8 and 2 + 14 = 16 bytes put TCP at 14 + 40 + 8 + 16 = 78. A cut at 58 ends
// in the middle of the first one.
const Bytes ip6_two_exts = eth_ip6().ipv6_ext(0).ipv6_ext(60, Bytes(14, 0)).tcp(40000, 22).payload(payload(8)).build();
// Two 4-byte tags move IPv4 to 22. A cut at 16 keeps the Ethernet header and half of the outer
// tag.
const Bytes stacked_tags =
    PacketBuilder().eth().vlan(100, 0x88A8).vlan(200).ipv4("10.0.0.1", "10.0.0.2").udp(5353, 53).payload(payload(4)).build();
// Two 4-byte labels also move IPv4 to 22; a cut at 20 leaves the first label whole and the second
// one incomplete.
const Bytes mpls_stack =
    PacketBuilder().eth().mpls(100).mpls(200).ipv4("10.0.0.1", "10.0.0.2").udp(1000, 2000).payload(payload(4)).build();
// Six bytes of PPPoE and a two-byte PPP protocol field put IPv4 at 22. The rows with a one-byte
// protocol field expect 21.
const Bytes pppoe_ip4 =
    PacketBuilder().eth().pppoe(7).ipv4("10.0.0.1", "10.0.0.2").tcp(1234, 80).payload(payload(3)).build();
// 12 bytes of radiotap, 24 of 802.11 and 8 of LLC/SNAP put IPv4 at 44. Bytes 2 and 3 hold the
// radiotap length, which one row lowers to 4, less than the 8-byte fixed part.
const Bytes radiotap_tcp =
    PacketBuilder().radiotap(12).ipv4("10.0.0.1", "10.0.0.2").tcp(1234, 443).payload(payload(7)).build();
// Twelve option bytes make the TCP header 32 bytes, from 34 to 66, so a cut at 58 keeps the fixed
// header and drops the last 8 option bytes.
const Bytes tcp_with_options =
    eth_ip4().tcp(1234, 80).tcp_options({2, 4, 5, 0xb4, 1, 3, 3, 7, 4, 2, 1, 1}).payload(payload(100)).build();

// Builds the rows anew on each call; both the parameterized test and the cutting sweep use them,
// so a new row is covered by both. To check a row, add the header sizes: for the first, IPv4 at 14
// with 59 - 14 = 45 bytes behind it, TCP at 34 with 25, payload 5.
std::vector<FrameCase> frame_cases() {
    // 14 + 20 + 20 = 54 bytes, filled with zeros to the 60-byte Ethernet minimum. The 6 extra
    // bytes must not show up as TCP payload.
    Bytes padded = eth_ip4().tcp(1234, 80).build();
    padded.resize(60, 0);
    // Damaged rows overwrite bytes by index. In tcp_plain byte 14 holds IP version and header
    // length: 0x44 means 4 x 4 = 16 bytes, below the minimum of 20. Bytes 16 and 17 are the total
    // length, set to 12. Byte 46 is 34 + 12, the TCP data offset: 0x40 means 16 bytes. In the IPv6
    // later fragment 0x05C8 is offset 1480 with the more-fragments bit clear; 0x0001 in the first
    // fragment is offset 0 with it set.
    return {
        {"Ethernet, IPv4, TCP", tcp_plain, TRACE_TYPE_ETH, 14, 0x0800, 45, 34, 6, 25, 5, 1234, 80, NONE},
        {"802.1ad tag over 802.1Q tag", stacked_tags, TRACE_TYPE_ETH, 22, 0x0800, 32, 42, 17, 12, 4, 5353, 53, NONE},
        {"three stacked tags",
         PacketBuilder().eth().vlan(1, 0x9100).vlan(2).vlan(3).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build(),
         TRACE_TYPE_ETH, 26, 0x0800, 28, 46, 17, 8, 0, 1, 2, NONE},
        {"MPLS label stack, IPv4", mpls_stack, TRACE_TYPE_ETH, 22, 0x0800, 32, 42, 17, 12, 4, 1000, 2000, NONE},
        {"MPLS, IPv6",
         PacketBuilder().eth().mpls(16).ipv6("2001:db8::1", "2001:db8::2").tcp(40000, 443).payload(payload(10)).build(),
         TRACE_TYPE_ETH, 18, 0x86DD, 70, 58, 6, 30, 10, 40000, 443, NONE},
        {"VLAN tag, then MPLS",
         PacketBuilder().eth().vlan(5).mpls(7).ipv4("10.0.0.1", "10.0.0.2").tcp(1, 2).build(),
         TRACE_TYPE_ETH, 22, 0x0800, 40, 42, 6, 20, 0, 1, 2, NONE},
        {"MPLS with nothing known behind the stack", PacketBuilder().eth().mpls(3).build(), TRACE_TYPE_ETH, 14,
         0x8847, 4, -1, 0, 0, 0, 0, 0, NONE},
        {"PPPoE session, IPv4", pppoe_ip4, TRACE_TYPE_ETH, 22, 0x0800, 43, 42, 6, 23, 3, 1234, 80, NONE},
        {"PPPoE session, IPv6",
         PacketBuilder().eth().pppoe().ipv6("2001:db8::1", "2001:db8::2").udp(7, 9).payload(payload(2)).build(),
         TRACE_TYPE_ETH, 22, 0x86DD, 50, 62, 17, 10, 2, 7, 9, NONE},
        {"PPPoE session, IPv4 behind a one-byte PPP protocol field",
         PacketBuilder().eth().pppoe(7, true).ipv4("10.0.0.1", "10.0.0.2").tcp(1234, 80).payload(payload(3)).build(),
         TRACE_TYPE_ETH, 21, 0x0800, 43, 41, 6, 23, 3, 1234, 80, NONE},
        {"PPPoE session, IPv6 behind a one-byte PPP protocol field",
         PacketBuilder().eth().pppoe(1, true).ipv6("2001:db8::1", "2001:db8::2").udp(7, 9).payload(payload(2)).build(),
         TRACE_TYPE_ETH, 21, 0x86DD, 50, 61, 17, 10, 2, 7, 9, NONE},
        {"PPPoE session carrying no network layer", PacketBuilder().eth().pppoe().raw({1, 2, 3, 4}).build(),
         TRACE_TYPE_ETH, 14, 0x8864, 12, -1, 0, 0, 0, 0, 0, NONE},
        {"IPv4 with options", ip_options, TRACE_TYPE_ETH, 14, 0x0800, 50, 38, 6, 26, 6, 1234, 80, NONE},
        {"IPv4 first fragment", eth_ip4().ip_fragment(0, true).udp(1000, 2000).payload(payload(16)).build(),
         TRACE_TYPE_ETH, 14, 0x0800, 44, 34, 17, 24, 16, 1000, 2000, NONE},
        {"IPv4 later fragment", eth_ip4().ip_fragment(1480, false).udp(1000, 2000).payload(payload(16)).build(),
         TRACE_TYPE_ETH, 14, 0x0800, 44, -1, 17, 0, 0, 0, 0, NONE},
        {"IPv6 hop-by-hop and destination options", ip6_two_exts, TRACE_TYPE_ETH, 14, 0x86DD, 92, 78, 6, 28, 8,
         40000, 22, NONE},
        {"IPv6 routing header and first fragment",
         eth_ip6().ipv6_ext(43).ipv6_ext(44, {0, 1, 0, 0, 0, 9}).udp(1, 2).payload(payload(5)).build(),
         TRACE_TYPE_ETH, 14, 0x86DD, 69, 70, 17, 13, 5, 1, 2, NONE},
        {"IPv6 later fragment", eth_ip6().ipv6_ext(44, {0x05, 0xC8, 0, 0, 0, 9}).udp(1, 2).payload(payload(5)).build(),
         TRACE_TYPE_ETH, 14, 0x86DD, 61, -1, 17, 0, 0, 0, 0, NONE},
        {"IPv6 extension header cut short", cut(ip6_two_exts, 58), TRACE_TYPE_ETH, 14, 0x86DD, 44, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_IP6_EXT},
        {"TCP fixed header cut short", cut(tcp_plain, 44), TRACE_TYPE_ETH, 14, 0x0800, 30, 34, 6, 10, 0, 1234, 80,
         PLOVER_ANOMALY_TRUNCATED_TRANSPORT},
        {"TCP options beyond the capture", cut(tcp_with_options, 58), TRACE_TYPE_ETH, 14, 0x0800, 44, 34, 6, 24, 100,
         1234, 80, PLOVER_ANOMALY_TRUNCATED_TRANSPORT},
        {"TCP data offset inside the fixed header", with_byte(tcp_plain, 46, 0x40), TRACE_TYPE_ETH, 14, 0x0800, 45, 34,
         6, 25, 0, 1234, 80, PLOVER_ANOMALY_BAD_TCP_DATA_OFFSET},
        {"IPv4 header length below 20", with_byte(tcp_plain, 14, 0x44), TRACE_TYPE_ETH, 14, 0x0800, 45, -1, 0, 0, 0, 0,
         0, PLOVER_ANOMALY_BAD_IP_HEADER_LENGTH},
        {"IPv4 total length shorter than its header", with_byte(with_byte(tcp_plain, 16, 0), 17, 12), TRACE_TYPE_ETH,
         14, 0x0800, 45, -1, 0, 0, 0, 0, 0, PLOVER_ANOMALY_BAD_IP_HEADER_LENGTH},
        {"IPv4 header cut short", cut(tcp_plain, 24), TRACE_TYPE_ETH, 14, 0x0800, 10, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_IP},
        {"IPv4 options beyond the capture", cut(ip_options, 36), TRACE_TYPE_ETH, 14, 0x0800, 22, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_IP},
        {"IPv6 header cut short", cut(ip6_two_exts, 40), TRACE_TYPE_ETH, 14, 0x86DD, 26, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_IP},
        // a version other than the one the link layer named: the header is
        // handed out as it stands, nothing past it is decoded
        {"IPv4 EtherType, version 6", with_byte(tcp_plain, 14, 0x65), TRACE_TYPE_ETH, 14, 0x0800, 45, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_BAD_IP_VERSION},
        {"IPv4 EtherType, version 5", with_byte(tcp_plain, 14, 0x55), TRACE_TYPE_ETH, 14, 0x0800, 45, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_BAD_IP_VERSION},
        {"IPv4 EtherType, version 6, cut short", cut(with_byte(tcp_plain, 14, 0x65), 24), TRACE_TYPE_ETH, 14, 0x0800,
         10, -1, 0, 0, 0, 0, 0, PLOVER_ANOMALY_BAD_IP_VERSION},
        {"IPv6 EtherType, version 4", with_byte(ip6_two_exts, 14, 0x40), TRACE_TYPE_ETH, 14, 0x86DD, 92, -1, 0, 0, 0, 0,
         0, PLOVER_ANOMALY_BAD_IP_VERSION},
        {"PPPoE naming IPv4, version 6", with_byte(pppoe_ip4, 22, 0x65), TRACE_TYPE_ETH, 22, 0x0800, 43, -1, 0, 0, 0, 0,
         0, PLOVER_ANOMALY_BAD_IP_VERSION},
        {"VLAN tag cut short", cut(stacked_tags, 16), TRACE_TYPE_ETH, -1, 0, 0, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_VLAN},
        {"MPLS stack cut short", cut(mpls_stack, 20), TRACE_TYPE_ETH, -1, 0, 0, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_MPLS},
        {"PPPoE header cut short", cut(pppoe_ip4, 18), TRACE_TYPE_ETH, -1, 0, 0, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_PPPOE},
        {"Ethernet header cut short", cut(tcp_plain, 10), TRACE_TYPE_ETH, -1, 0, 0, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_LINK},
        {"empty frame", Bytes(), TRACE_TYPE_ETH, -1, 0, 0, -1, 0, 0, 0, 0, 0, PLOVER_ANOMALY_TRUNCATED_LINK},
        {"Ethernet padding is not payload", padded, TRACE_TYPE_ETH, 14, 0x0800, 46, 34, 6, 20, 0, 1234, 80, NONE},
        {"IPv4 total length 0 (segmentation offload)", eth_ip4().ip_total_length(0).tcp(1, 2).payload(payload(30)).build(),
         TRACE_TYPE_ETH, 14, 0x0800, 70, 34, 6, 50, 30, 1, 2, NONE},
        {"802.3 frame with a plain LLC header",
         concat(be({1, 0x80, 0xC2, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 7}), be({0x42, 0x42, 0x03, 0, 0, 0, 0})),
         TRACE_TYPE_ETH, 14, 0, 7, -1, 0, 0, 0, 0, 0, NONE},
        {"cooked capture v1, IPv4",
         PacketBuilder().sll(0, 1).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).payload(payload(4)).build(),
         TRACE_TYPE_LINUX_SLL, 16, 0x0800, 32, 36, 17, 12, 4, 1, 2, NONE},
        {"cooked capture v1 in front of a whole Ethernet frame",
         PacketBuilder().sll(0, 1, 0x0060).eth().ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build(), TRACE_TYPE_LINUX_SLL,
         30, 0x0800, 28, 50, 17, 8, 0, 1, 2, NONE},
        {"cooked capture v1 of a tun device, IPv6",
         PacketBuilder().sll(4, 65534).ipv6("2001:db8::1", "2001:db8::2").udp(1, 2).build(), TRACE_TYPE_LINUX_SLL, 16,
         0x86DD, 48, 56, 17, 8, 0, 1, 2, NONE},
        {"cooked capture v1 cut short", cut(PacketBuilder().sll(0, 1).ipv4("10.0.0.1", "10.0.0.2").build(), 10),
         TRACE_TYPE_LINUX_SLL, -1, 0, 0, -1, 0, 0, 0, 0, 0, PLOVER_ANOMALY_TRUNCATED_META},
        {"cooked capture v2, IPv4", concat(sll2_header(0x0800, 1), ip4_udp(3)), TRACE_TYPE_LINUX_SLL2, 20, 0x0800, 31,
         40, 17, 11, 3, 5000, 53, NONE},
        {"cooked capture v2 cut short", cut(concat(sll2_header(0x0800, 1), ip4_udp(3)), 19), TRACE_TYPE_LINUX_SLL2, -1,
         0, 0, -1, 0, 0, 0, 0, 0, PLOVER_ANOMALY_TRUNCATED_META},
        {"BSD loopback, IPv4", PacketBuilder().bsd_loop(2).ipv4("127.0.0.1", "127.0.0.1").udp(1, 2).build(),
         TRACE_TYPE_BSD_LOOP, 4, 0x0800, 28, 24, 17, 8, 0, 1, 2, NONE},
        {"BSD loopback written in the other byte order, IPv6",
         PacketBuilder().bsd_loop(__builtin_bswap32(30)).ipv6("::1", "::1").udp(1, 2).build(), TRACE_TYPE_BSD_LOOP, 4,
         0x86DD, 48, 44, 17, 8, 0, 1, 2, NONE},
        {"OpenBSD loopback, IPv6", concat(be({0, 0, 0, 24}), ip6_udp(1)), TRACE_TYPE_OPENBSD_LOOP, 4, 0x86DD, 49, 44, 17,
         9, 1, 5000, 53, NONE},
        {"radiotap, 802.11 data, IPv4", radiotap_tcp, TRACE_TYPE_80211_RADIO, 44, 0x0800, 47, 64, 6, 27, 7, 1234, 443,
         NONE},
        {"radiotap longer than the capture", cut(radiotap_tcp, 10), TRACE_TYPE_80211_RADIO, -1, 0, 0, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_META},
        {"radiotap length below its fixed header", with_byte(radiotap_tcp, 2, 4), TRACE_TYPE_80211_RADIO, -1, 0, 0, -1,
         0, 0, 0, 0, 0, PLOVER_ANOMALY_TRUNCATED_META},
        {"Prism, 802.11 data, IPv4", concat(concat(Bytes(144, 0), wifi_data(0x08, 0x01, 0x0800)), ip4_udp(2)),
         TRACE_TYPE_80211_PRISM, 176, 0x0800, 30, 196, 17, 10, 2, 5000, 53, NONE},
        {"Prism header cut short", Bytes(100, 0), TRACE_TYPE_80211_PRISM, -1, 0, 0, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_TRUNCATED_META},
        {"pflog, IPv4", concat(Bytes(49, 0), ip4_udp(6)), TRACE_TYPE_PFLOG, 49, 0x0800, 34, 69, 17, 14, 6, 5000, 53,
         NONE},
        {"802.11 QoS data, four addresses", concat(four_address_qos(), ip6_udp(4)), TRACE_TYPE_80211, 40, 0x86DD, 52,
         80, 17, 12, 4, 5000, 53, NONE},
        {"802.11 QoS data, IPv6", concat(wifi_data(0x88, 0x02, 0x86DD), ip6_udp(4)), TRACE_TYPE_80211, 34, 0x86DD, 52,
         74, 17, 12, 4, 5000, 53, NONE},
        {"802.11 protected data", concat(wifi_data(0x08, 0x41, 0x0800), ip4_udp(4)), TRACE_TYPE_80211, -1, 0, 0, -1, 0,
         0, 0, 0, 0, NONE},
        {"802.11 beacon", Bytes(40, 0x80), TRACE_TYPE_80211, -1, 0, 0, -1, 0, 0, 0, 0, 0, NONE},
        {"raw IPv4, ICMP echo",
         PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").icmp(8, 0, 0x00010001).payload(payload(32)).build(),
         TRACE_TYPE_NONE, 0, 0x0800, 60, 20, 1, 40, 32, 0, 0, NONE},
        {"raw IPv6, ICMPv6 echo", PacketBuilder().ipv6("::1", "::2").icmp6(128, 0).payload(payload(8)).build(),
         TRACE_TYPE_NONE, 0, 0x86DD, 56, 40, 58, 16, 8, 0, 0, NONE},
        {"raw IP, version 7", with_byte(ip4_udp(0), 0, 0x75), TRACE_TYPE_NONE, 0, 0, 28, -1, 0, 0, 0, 0, 0,
         PLOVER_ANOMALY_BAD_IP_VERSION},
        {"pflog, raw IP of version 0", concat(Bytes(49, 0), with_byte(ip4_udp(6), 0, 0x05)), TRACE_TYPE_PFLOG, 49, 0,
         34, -1, 0, 0, 0, 0, 0, PLOVER_ANOMALY_BAD_IP_VERSION},
        {"IPv4 inside IPv4 is a transport of its own",
         PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").ipv4("10.1.0.1", "10.1.0.2").udp(1, 2).build(), TRACE_TYPE_NONE,
         0, 0x0800, 48, 20, 4, 28, 0, 0, 0, NONE},
        {"a record holding no frame", Bytes(20, 0x45), TRACE_TYPE_NONDATA, -1, 0, 0, -1, 0, 0, 0, 0, 0, NONE},
        {"an empty record of unknown link type", Bytes(), TRACE_TYPE_UNKNOWN, -1, 0, 0, -1, 0, 0, 0, 0, 0, NONE},
        {"a frame of a link we do not decode", ip4_udp(4), TRACE_TYPE_UNKNOWN, -1, 0, 0, -1, 0, 0, 0, 0, 0, NONE},
        {"ATM cell header alone", be({0, 0x10, 0x00, 0x50}), TRACE_TYPE_ATM, -1, 0, 0, -1, 0, 0, 0, 0, 0, NONE},
        {"ATM LLC/SNAP, IPv4", concat(be({0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00}), ip4_udp(2)), TRACE_TYPE_LLCSNAP, 8,
         0x0800, 30, 28, 17, 10, 2, 5000, 53, NONE},
        // NFLOG: family, version, group; a packet-header attribute, then the
        // payload attribute, in the logging host's byte order either way
        {"NFLOG, IPv4, little-endian attributes",
         concat(be({2, 0, 0, 0, 8, 0, 1, 0, 0x08, 0x00, 3, 0, 36, 0, 9, 0}), ip4_udp(4)), TRACE_TYPE_NFLOG, 16, 0x0800,
         32, 36, 17, 12, 4, 5000, 53, NONE},
        {"NFLOG, IPv6, big-endian attributes",
         concat(be({10, 0, 0, 1, 0, 8, 0, 1, 0x86, 0xDD, 3, 0, 0, 56, 0, 9}), ip6_udp(4)), TRACE_TYPE_NFLOG, 16, 0x86DD,
         52, 56, 17, 12, 4, 5000, 53, NONE},
        {"NFLOG payload cut by the snapshot length",
         cut(concat(be({2, 0, 0, 0, 36, 0, 9, 0}), ip4_udp(4)), 36), TRACE_TYPE_NFLOG, 8, 0x0800, 28, 28, 17, 8, 4,
         5000, 53, NONE},
        {"NFLOG without a payload attribute", be({2, 0, 0, 0, 8, 0, 1, 0, 0x08, 0x00, 3, 0}), TRACE_TYPE_NFLOG, -1, 0,
         0, -1, 0, 0, 0, 0, 0, NONE},
        {"NFLOG attribute past the capture", be({2, 0, 0, 0, 40, 0, 1, 0, 0x08, 0x00, 3, 0}), TRACE_TYPE_NFLOG, -1, 0,
         0, -1, 0, 0, 0, 0, 0, PLOVER_ANOMALY_TRUNCATED_LINK},
    };
}

// Makes each row a test of its own, so one failing frame neither hides the others nor needs to be
// searched for.
class FrameTable : public ::testing::TestWithParam<FrameCase> {};

// Asks the generic accessors first, then the typed ones, and reads the anomaly counters last. The
// order matters: the final check shows that the many calls on one packet counted its anomaly
// exactly once.
TEST_P(FrameTable, DecodesHeadersProtocolsAndCounts) {
    const FrameCase &c = GetParam();
    // The counters are not part of a packet, so what earlier tests counted would otherwise break
    // the exact comparison at the end.
    plover_reset_anomalies();
    Packet p(c.linktype, c.frame);

    uint16_t ethertype = 0;
    uint32_t rem = 0;
    void *l3 = trace_get_layer3(p, &ethertype, &rem);
    // Relies on offset giving -1 for a null pointer, which is how the table writes a missing
    // header.
    EXPECT_EQ(p.offset(l3), c.l3_offset);
    // Without a layer-3 header the table leaves the EtherType and byte count unchecked; the zeros
    // in those rows are fillers.
    if (l3) {
        EXPECT_EQ(ethertype, c.ethertype);
        EXPECT_EQ(rem, c.l3_remaining);
    }

    // Cleared because both are checked even when no header comes back. A later IPv4 fragment gives
    // a null transport but protocol 17, while a frame with a bad IP header must leave 0.
    uint8_t proto = 0;
    rem = 0;
    void *transport = trace_get_transport(p, &proto, &rem);
    EXPECT_EQ(p.offset(transport), c.transport_offset);
    EXPECT_EQ(proto, c.proto);
    EXPECT_EQ(rem, c.transport_remaining);
    EXPECT_EQ(trace_get_payload_length(p), c.payload_length);
    EXPECT_EQ(trace_get_source_port(p), c.sport);
    EXPECT_EQ(trace_get_destination_port(p), c.dport);

    // The typed accessors agree with the generic ones.
    plover_ip_t *ip = trace_get_ip(p);
    plover_ip6_t *ip6 = trace_get_ip6(p);
    // Reads the version from the upper half of the first IP byte. It must come after the l3 test
    // in a && chain: with an offset of -1, at() would throw.
    auto version_is = [&](unsigned v) { return (c.frame.at(c.l3_offset) >> 4) == v; };
    // Needs the fixed 20 bytes and a matching version, no more. A header whose length field is
    // wrong, or whose options are cut off, is still handed out; the one with version 6 under
    // EtherType 0x0800 is not.
    bool whole_ip4 = l3 && c.ethertype == 0x0800 && c.l3_remaining >= 20 && version_is(4);
    EXPECT_EQ(ip != nullptr, whole_ip4);
    // The same rule for IPv6 with its fixed 40 bytes; cut-off extension headers do not withhold
    // it.
    EXPECT_EQ(ip6 != nullptr, l3 && c.ethertype == 0x86DD && c.l3_remaining >= 40 && version_is(6));
    plover_tcp_t *tcp = trace_get_tcp(p);
    // Missing options do not withhold the TCP header: 24 of 32 bytes are enough. A data offset
    // below 20 bytes does, even with 25 bytes present, so that row needs the extra condition.
    bool tcp_ok = transport && c.proto == 6 && c.transport_remaining >= 20 &&
                  c.anomaly != PLOVER_ANOMALY_BAD_TCP_DATA_OFFSET;
    EXPECT_EQ(tcp != nullptr, tcp_ok);
    EXPECT_EQ(trace_get_udp(p) != nullptr, transport && c.proto == 17 && c.transport_remaining >= 8);
    // No byte count is tested for ICMP and ICMPv6, because the table's rows hold 40 and 16 bytes,
    // well over the 8-byte header. A row with a cut ICMP header would need a condition here.
    EXPECT_EQ(trace_get_icmp(p) != nullptr, transport && c.proto == 1);
    EXPECT_EQ(trace_get_icmp6(p) != nullptr, transport && c.proto == 58);
    if (tcp) {
        // The header struct overlays the frame and keeps network byte order, while the port
        // accessors already return host order.
        EXPECT_EQ(ntohs(tcp->dest), c.dport);
    }

    // Compares each counter, not just the expected one, so a frame that also raised a second
    // anomaly, or counted its own twice, fails.
    for (int a = 0; a < PLOVER_ANOMALY_COUNT; a++)
        EXPECT_EQ(plover_get_anomaly(plover_anomaly_t(a)), a == c.anomaly ? 1u : 0u) << plover_anomaly_name(plover_anomaly_t(a));
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTable, ::testing::ValuesIn(frame_cases()),
                         [](const ::testing::TestParamInfo<FrameCase> &info) {
                             // googletest accepts only letters, digits and underscores in test
                             // names and wants them unique. "MPLS, IPv6" becomes "MPLS__IPv6", so
                             // two descriptions must differ in more than punctuation.
                             std::string name;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             for (char ch : info.param.what) name += std::isalnum((unsigned char)ch) ? ch : '_';
                             return name;
                         });

// Each pointer a decoder hands out, with the count of bytes it says follow,
// lies inside the captured frame; the sanitizers check that nothing is read
// beyond it. Every frame of the table is cut at every length.
void expect_inside(const Packet &p, size_t len, const void *ptr, uint32_t rem, const char *what) {
    // A null pointer is a valid answer for a cut frame, so it passes without a look at the count.
    if (!ptr) return;
    long off = p.offset(ptr);
    // Has to come before the cast to size_t below, where a negative offset would turn into a huge
    // number. ASSERT leaves only this helper; the sweep goes on.
    ASSERT_GE(off, 0) << what;
    // Equality is allowed: a header that ends exactly at the cut gives a pointer one past the last
    // byte with 0 bytes left, such as offset 14 of a 14-byte frame.
    ASSERT_LE(size_t(off) + rem, len) << what << " at " << off << " with " << rem << " bytes";
}

// Runs the decoders from the link layer up and checks bounds, not values, since a cut frame has no
// row of expected answers. Each stepping call takes the count from the call before it as its limit
// and overwrites it with what is left.
void decode_everything(const Packet &p, size_t len) {
    plover_linktype_t lt;
    uint32_t rem = 0;
    void *l2 = trace_get_layer2(p, &lt, &rem);
    expect_inside(p, len, l2, rem, "layer 2");
    // lt is read only here, after a link header was found.
    if (l2) {
        uint16_t et;
        void *pl = trace_get_payload_from_layer2(l2, lt, &et, &rem);
        expect_inside(p, len, pl, rem, "layer-2 payload");
    }
    uint16_t et = 0;
    void *l3 = trace_get_layer3(p, &et, &rem);
    expect_inside(p, len, l3, rem, "layer 3");
    uint8_t proto = 0;
    void *t = trace_get_transport(p, &proto, &rem);
    expect_inside(p, len, t, rem, "transport");
    // Kept apart because the payload steps change rem, and the TCP and UDP branches both need the
    // count that belongs to the transport header.
    uint32_t trem = rem;
    if (plover_tcp_t *tcp = trace_get_tcp(p)) {
        rem = trem;
        void *pl = trace_get_payload_from_tcp(tcp, &rem);
        expect_inside(p, len, pl, rem, "TCP payload");
        // The option area ends at the data offset or at the capture, whichever comes first. With a
        // data offset of 8 and 24 captured bytes: the smaller of 24 and 32, less 20, leaves 4
        // bytes to walk.
        int optlen = int(trem < uint32_t(tcp->doff) * 4 ? trem : uint32_t(tcp->doff) * 4) - 20;
        unsigned char *opt = reinterpret_cast<unsigned char *>(tcp) + 20, type, olen, *data;
        // The body is empty on purpose: the call itself moves opt and lowers optlen. The walk is
        // there so that the sanitizers see its reads on cut options.
        while (optlen > 0 && trace_get_next_option(&opt, &optlen, &type, &olen, &data)) {
        }
    }
    if (plover_udp_t *udp = trace_get_udp(p)) {
        rem = trem;
        void *pl = trace_get_payload_from_udp(udp, &rem);
        expect_inside(p, len, pl, rem, "UDP payload");
    }
    if (plover_ip_t *ip = trace_get_ip(p)) {
        uint32_t r = 0;
        // Fetches the layer-3 count again, because rem by now belongs to a later layer.
        trace_get_layer3(p, &et, &r);
        // Each of the three calls below overwrites r, so the full count is put back before the
        // next one. Those that do not match the packet's protocol give null, which expect_inside
        // accepts.
        uint32_t r2 = r;
        void *h = trace_get_tcp_from_ip(ip, &r);
        expect_inside(p, len, h, r, "TCP from IP");
        r = r2;
        h = trace_get_udp_from_ip(ip, &r);
        expect_inside(p, len, h, r, "UDP from IP");
        r = r2;
        h = trace_get_icmp_from_ip(ip, &r);
        expect_inside(p, len, h, r, "ICMP from IP");
    }
    // The results are dropped; these calls are made for their reads of the frame.
    trace_get_payload_length(p);
    trace_get_source_port(p);
    trace_get_destination_port(p);
}

// Starts at 0 bytes and includes the full length, so both the empty and the uncut frame are swept.
TEST(DecodeBounds, EveryFrameCutAtEveryLength) {
    for (const FrameCase &c : frame_cases()) {
        for (size_t n = 0; n <= c.frame.size(); n++) {
            Bytes frame = cut(c.frame, n);
            Packet p(c.linktype, frame);
            // expect_inside knows only the name of the step; this adds the row and the cut length
            // to a failure message.
            SCOPED_TRACE(c.what + " cut to " + std::to_string(n));
            decode_everything(p, n);
        }
    }
}

// Uses a TCP header cut to 10 bytes because it raises an anomaly: a counter still at 1 after four
// calls shows that the packet was decoded once and the answer kept.
TEST(DecodeCache, AnswersAreKeptUntilTheNextFrame) {
    plover_reset_anomalies();
    Packet p(TRACE_TYPE_ETH, cut(tcp_plain, 44));
    uint8_t proto;
    uint32_t rem;
    void *first = trace_get_transport(p, &proto, &rem);
    EXPECT_EQ(trace_get_transport(p, &proto, &rem), first);
    trace_get_tcp(p);
    trace_get_payload_length(p);
    // decoding a packet again does not count its anomaly again
    EXPECT_EQ(plover_get_anomaly(PLOVER_ANOMALY_TRUNCATED_TRANSPORT), 1u);

    // a new frame in the same packet is decoded afresh
    Bytes udp = eth_ip4().udp(7, 9).payload(payload(3)).build();
    // Reuses the packet with another frame. Kept answers from the old one would show below as
    // payload length 0 and source port 1234 in place of 3 and 7.
    trace_construct_packet(p, TRACE_TYPE_ETH, udp.data(), uint16_t(udp.size()));
    EXPECT_NE(trace_get_udp(p), nullptr);
    EXPECT_EQ(trace_get_tcp(p), nullptr);
    EXPECT_EQ(trace_get_payload_length(p), 3u);
    EXPECT_EQ(trace_get_source_port(p), 7);
}

TEST(DecodeAnomalies, HaveNamesAndReset) {
    plover_reset_anomalies();
    // A set drops duplicates, so its size equals the number of anomalies only if no two share a
    // name.
    std::set<std::string> names;
    for (int a = 0; a < PLOVER_ANOMALY_COUNT; a++) {
        std::string name = plover_anomaly_name(plover_anomaly_t(a));
        EXPECT_FALSE(name.empty());
        names.insert(name);
    }
    EXPECT_EQ(names.size(), size_t(PLOVER_ANOMALY_COUNT));
    // The count itself is the first value out of range and must give a fallback text, not a read
    // past the names.
    EXPECT_STREQ(plover_anomaly_name(PLOVER_ANOMALY_COUNT), "unknown anomaly");
    Packet p(TRACE_TYPE_ETH, cut(stacked_tags, 16));
    // Both outputs are optional. Asking for layer 3 is enough to step over the tags, and so to
    // meet the one that ends after 2 of its 4 bytes.
    trace_get_layer3(p, nullptr, nullptr);
    EXPECT_EQ(plover_get_anomaly(PLOVER_ANOMALY_TRUNCATED_VLAN), 1u);
    plover_reset_anomalies();
    EXPECT_EQ(plover_get_anomaly(PLOVER_ANOMALY_TRUNCATED_VLAN), 0u);
}

// Sets the two notions of length side by side: what the headers announce and what was captured.
TEST(DecodePayloadLength, StatesWhatTheHeadersSayBeyondTheCapture) {
    Bytes big = eth_ip4().tcp(1234, 80).payload(payload(1000)).build();
    Packet p(TRACE_TYPE_ETH, cut(big, 100));
    // The IPv4 total length of 1040 less 20 for IP and 20 for TCP gives 1000, though the capture
    // ends at byte 100.
    EXPECT_EQ(trace_get_payload_length(p), 1000u);
    uint8_t proto;
    uint32_t rem;
    plover_tcp_t *tcp = static_cast<plover_tcp_t *>(trace_get_transport(p, &proto, &rem));
    ASSERT_NE(tcp, nullptr);
    // rem enters as the 66 bytes from the TCP header to the cut and leaves as 46, the captured
    // part of the payload.
    void *pl = trace_get_payload_from_tcp(tcp, &rem);
    EXPECT_EQ(p.offset(pl), 54);
    EXPECT_EQ(rem, 46u);

    Bytes v6 = eth_ip6().ipv6_ext(0).udp(1, 2).payload(payload(300)).build();
    Packet q(TRACE_TYPE_ETH, cut(v6, 80));
    // The IPv6 payload length of 316 includes the extension header, so 8 for it and 8 for UDP come
    // off to give 300.
    EXPECT_EQ(trace_get_payload_length(q), 300u);
}

// Checks the single step from a link header to what it carries, which trace_get_layer3 repeats
// over tags and labels until it reaches a network header.
TEST(DecodeLayer2, PayloadOfEachLinkHeader) {
    // An Ethernet header naming MPLS with nothing behind it: a payload pointer
    // with no bytes left.
    Bytes bare = cut(PacketBuilder().eth().mpls(1).build(), 14);
    Packet p(TRACE_TYPE_ETH, bare);
    plover_linktype_t lt;
    uint32_t rem;
    void *l2 = trace_get_layer2(p, &lt, &rem);
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(lt, TRACE_TYPE_ETH);
    EXPECT_EQ(rem, 14u);
    uint16_t et = 0;
    void *pl = trace_get_payload_from_layer2(l2, lt, &et, &rem);
    // A complete header with nothing behind it gives a pointer to the end and 0 bytes, unlike an
    // incomplete header, which gives null.
    EXPECT_EQ(p.offset(pl), 14);
    EXPECT_EQ(et, 0x8847);
    EXPECT_EQ(rem, 0u);

    // VLAN tags are not stepped over by the layer-2 step itself.
    Packet v(TRACE_TYPE_ETH, stacked_tags);
    l2 = trace_get_layer2(v, &lt, &rem);
    pl = trace_get_payload_from_layer2(l2, lt, &et, &rem);
    // The answer is the outer tag's own EtherType at 14; for this same frame trace_get_layer3 goes
    // on to 0x0800 at 22.
    EXPECT_EQ(et, 0x88A8);
    EXPECT_EQ(v.offset(pl), 14);

    // Meta-data headers are not the link header: radiotap gives the 802.11
    // frame behind it, a cooked header stays the link header.
    Packet r(TRACE_TYPE_80211_RADIO, radiotap_tcp);
    l2 = trace_get_layer2(r, &lt, &rem);
    EXPECT_EQ(lt, TRACE_TYPE_80211);
    EXPECT_EQ(r.offset(l2), 12);
    // The count shrinks with the pointer: 91 bytes less the 12 of radiotap leaves 79.
    EXPECT_EQ(rem, radiotap_tcp.size() - 12);
    Bytes sll = PacketBuilder().sll(0, 1).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build();
    Packet s(TRACE_TYPE_LINUX_SLL, sll);
    l2 = trace_get_layer2(s, &lt, &rem);
    EXPECT_EQ(lt, TRACE_TYPE_LINUX_SLL);
    EXPECT_EQ(s.offset(l2), 0);
    pl = trace_get_payload_from_layer2(l2, lt, &et, &rem);
    EXPECT_EQ(et, 0x0800);
    EXPECT_EQ(s.offset(pl), 16);

    // Without a counter nothing is bounded, but the step is the same.
    pl = trace_get_payload_from_layer2(l2, lt, &et, nullptr);
    EXPECT_EQ(s.offset(pl), 16);

    // A truncated link header: null and no bytes left.
    rem = 10;
    // The buffer holds all 14 bytes, but the counter says 10, and the counter decides. The cast is
    // needed because the function takes a non-const pointer.
    EXPECT_EQ(trace_get_payload_from_layer2(const_cast<uint8_t *>(p.start()), TRACE_TYPE_ETH, &et, &rem), nullptr);
    EXPECT_EQ(rem, 0u);
}

// Calls the IP steps on bare buffers without a packet, so the caller's counter is the only bound.
// Each call writes it, which is why rem is set again between checks.
TEST(DecodeIp, StepsWithAndWithoutCounters) {
    Bytes ip4 = PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").ip_options({1, 1, 1, 0}).tcp(1, 2).payload(payload(9)).build();
    plover_ip_t *ip = reinterpret_cast<plover_ip_t *>(ip4.data());
    uint8_t proto = 0;
    uint32_t rem = uint32_t(ip4.size());
    void *t = trace_get_payload_from_ip(ip, &proto, &rem);
    // 20 bytes and 4 of options make a 24-byte header; of the 53 bytes in the packet 29 remain.
    EXPECT_EQ(static_cast<uint8_t *>(t) - ip4.data(), 24);
    EXPECT_EQ(proto, 6);
    EXPECT_EQ(rem, 29u);
    EXPECT_EQ(trace_get_payload_from_ip(ip, nullptr, nullptr), t);

    // Here 29 counts from the IPv4 header: 24 bytes of it leave 5 for TCP, short of the 20
    // required.
    rem = 29;
    plover_tcp_t *tcp = trace_get_tcp_from_ip(ip, &rem);
    EXPECT_EQ(tcp, nullptr) << "29 bytes hold no IPv4 header with options and a TCP header";
    rem = uint32_t(ip4.size());
    tcp = trace_get_tcp_from_ip(ip, &rem);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(rem, 29u);
    rem = uint32_t(ip4.size());
    // The header names protocol 6, so asking for UDP gives null although the whole packet is
    // available.
    EXPECT_EQ(trace_get_udp_from_ip(ip, &rem), nullptr);
    EXPECT_EQ(trace_get_icmp_from_ip(ip, &rem), nullptr);

    // 19 bytes hold no header
    rem = 19;
    EXPECT_EQ(trace_get_payload_from_ip(ip, &proto, &rem), nullptr);
    EXPECT_EQ(rem, 0u);

    // IPv6: the next header comes out through the optional argument and the
    // count shrinks by the whole chain, as a quoted packet inside ICMPv6 is read.
    Bytes ip6 = PacketBuilder().ipv6("::1", "::2").ipv6_ext(0).ipv6_ext(43).udp(3, 4).payload(payload(100)).build();
    // 64 of the packet's 164 bytes. The missing payload is no error: the step needs the IPv6
    // header and both extension headers, 56 bytes in all, and returns the 8 that are left.
    rem = 40 + 16 + 8;   // quoted: the headers and nothing of the payload
    proto = 0;
    t = trace_get_payload_from_ip6(reinterpret_cast<plover_ip6_t *>(ip6.data()), &proto, &rem);
    EXPECT_EQ(static_cast<uint8_t *>(t) - ip6.data(), 56);
    EXPECT_EQ(proto, 17);
    EXPECT_EQ(rem, 8u);
    EXPECT_EQ(trace_get_payload_from_ip6(reinterpret_cast<plover_ip6_t *>(ip6.data()), nullptr, nullptr), t);
}

// Feeds zeroed buffers with one meaningful byte to the transport steps and tries counts at and
// just below each header's length.
TEST(DecodeTransport, StepsOverFixedHeaders) {
    Bytes tcp = with_byte(Bytes(40, 0), 12, 0x80);   // data offset 8: 32 bytes of header
    uint32_t rem = 40;
    void *pl = trace_get_payload_from_tcp(reinterpret_cast<plover_tcp_t *>(tcp.data()), &rem);
    EXPECT_EQ(static_cast<uint8_t *>(pl) - tcp.data(), 32);
    EXPECT_EQ(rem, 8u);
    // One byte less than the 32 the data offset asks for: the options count as part of the header,
    // so no payload pointer is given.
    rem = 31;
    EXPECT_EQ(trace_get_payload_from_tcp(reinterpret_cast<plover_tcp_t *>(tcp.data()), &rem), nullptr);
    EXPECT_EQ(rem, 0u);
    rem = 19;
    EXPECT_EQ(trace_get_payload_from_tcp(reinterpret_cast<plover_tcp_t *>(tcp.data()), &rem), nullptr);
    EXPECT_EQ(rem, 0u);
    // 3 x 4 = 12 bytes would put the payload inside the fixed header, so the step must refuse it
    // however many bytes are there.
    tcp[12] = 0x30;   // data offset 3
    rem = 40;
    EXPECT_EQ(trace_get_payload_from_tcp(reinterpret_cast<plover_tcp_t *>(tcp.data()), &rem), nullptr);

    Bytes eight(8, 0);
    // 8 is exactly one header, giving a pointer to the end with nothing left; 7 is one short and
    // gives null. The count is 0 either way for UDP, so only the pointer tells the two apart.
    for (int exact : {8, 7}) {
        rem = uint32_t(exact);
        void *u = trace_get_payload_from_udp(reinterpret_cast<plover_udp_t *>(eight.data()), &rem);
        EXPECT_EQ(u != nullptr, exact == 8);
        EXPECT_EQ(rem, 0u);
        rem = uint32_t(exact);
        void *i = trace_get_payload_from_icmp(reinterpret_cast<plover_icmp_t *>(eight.data()), &rem);
        EXPECT_EQ(i != nullptr, exact == 8);
        rem = uint32_t(exact);
        void *i6 = trace_get_payload_from_icmp6(reinterpret_cast<plover_icmp6_t *>(eight.data()), &rem);
        EXPECT_EQ(i6 != nullptr, exact == 8);
    }
    EXPECT_EQ(trace_get_payload_from_udp(nullptr, &rem), nullptr);
}

// ---- which side is the server ----

struct PortCase {
    uint16_t source, dest;
    // USE_SOURCE or USE_DEST: which of the two ports belongs to the server.
    int8_t expected;
};

// The rule has three stages: a port below 1024 beats one that is not, then a port from the
// well-known table beats one outside it, then the lower port wins. So 50000 against 8080 is
// settled by the table, while 2000 against 3000 falls through to the lower.
TEST(ServerPort, Rule) {
    const PortCase cases[] = {
        {80, 80, USE_DEST},          // equal ports
        {5000, 5000, USE_DEST},
        {80, 40000, USE_SOURCE},     // reserved beats unreserved
        {40000, 443, USE_DEST},
        {1023, 1024, USE_SOURCE},
        {22, 80, USE_SOURCE},        // of two reserved ports the lower
        {443, 25, USE_DEST},
        {0, 53, USE_SOURCE},
        {3306, 50000, USE_SOURCE},   // a well-known server port beats another
        {50000, 8080, USE_DEST},
        {1024, 5432, USE_DEST},      // 1024 is not in the table
        {27017, 2000, USE_SOURCE},
        {8080, 3128, USE_DEST},      // both in the table: the lower
        {2000, 3000, USE_SOURCE},    // neither: the lower
        {65535, 49152, USE_DEST},
        {80, 8080, USE_SOURCE},      // reserved beats the table
    };
    for (const PortCase &c : cases) {
        // Protocols 6 and 17 must agree: the answer depends on the ports alone here.
        EXPECT_EQ(trace_get_server_port(6, c.source, c.dest), c.expected) << c.source << " -> " << c.dest;
        EXPECT_EQ(trace_get_server_port(17, c.source, c.dest), c.expected) << c.source << " -> " << c.dest;
    }
}

// The result must not depend on which side sent the packet, or the two directions of one
// connection would name different servers.
TEST(ServerPort, SwappingThePortsSwapsTheAnswer) {
    const uint16_t ports[] = {0,    1,    22,   53,   80,   443,  1023, 1024, 1080, 1194, 1433, 1521, 1723,
                              1883, 3128, 3306, 3389, 5060, 5222, 5432, 5900, 6379, 6667, 8000, 8080, 8443,
                              9000, 11211, 27017, 1025, 2000, 4000, 8081, 40000, 65535};
    for (uint16_t a : ports)
        for (uint16_t b : ports) {
            // Equal ports give USE_DEST both ways round, so there is no swap to see.
            if (a == b) continue;
            int8_t forward = trace_get_server_port(6, a, b), back = trace_get_server_port(6, b, a);
            EXPECT_NE(forward, back) << a << " and " << b;
        }
}

// ---- TCP options ----

struct Option {
    // One option as the walk reported it. The position is kept as an offset because walk works on
    // its own copy of the area, which is gone when it returns; a pointer into it would dangle.
    unsigned char type, len;
    long data_offset;   // from the option area, -1: none
};

// Collects what trace_get_next_option yields until it returns false, and can hand back the bytes
// left over at that point.
std::vector<Option> walk(Bytes area, int *left_at_end = nullptr) {
    std::vector<Option> out;
    unsigned char *ptr = area.data(), type, len, *data;
    int left = int(area.size());
    // The call advances ptr and lowers left itself. A null data pointer, as for an option without
    // a value, is recorded as -1.
    while (trace_get_next_option(&ptr, &left, &type, &len, &data))
        out.push_back({type, len, data ? long(data - area.data()) : -1});
    if (left_at_end) *left_at_end = left;
    return out;
}

TEST(TcpOptions, WalkYieldsEachOptionOnce) {
    // MSS, NOP, window scale, SACK permitted, timestamps, end of list, padding
    Bytes area = {2, 4, 5, 0xb4, 1, 3, 3, 7, 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0};
    // Starts at a value the walk should not leave, so the 0 checked at the end has to come from
    // walk.
    int left = -1;
    std::vector<Option> got = walk(area, &left);
    // ASSERT, because the lines below index got up to 4. The end-of-list byte is not reported as
    // an option, hence five and not six.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].type, 2);
    EXPECT_EQ(got[0].len, 4);
    EXPECT_EQ(got[0].data_offset, 2);
    EXPECT_EQ(got[1].type, 1);
    EXPECT_EQ(got[1].len, 1);
    EXPECT_EQ(got[2].type, 3);
    // Window scale begins at 4 + 1 = 5, and its value follows the kind and length bytes, at 7.
    EXPECT_EQ(got[2].data_offset, 7);
    EXPECT_EQ(got[3].type, 4);
    EXPECT_EQ(got[3].len, 2);
    // A length of 2 covers just the kind and length bytes, so there is no value to point to.
    EXPECT_EQ(got[3].data_offset, -1);
    EXPECT_EQ(got[4].type, 8);
    EXPECT_EQ(got[4].len, 10);
    EXPECT_EQ(left, 0) << "the end of the list consumes the padding behind it";
}

// Options before the damage are still reported; the malformed one is not, and nothing after it is
// looked at.
TEST(TcpOptions, MalformedOptionsEndTheWalk) {
    struct {
        const char *what;
        Bytes area;
        // How many options come out before the walk stops: {1, 8, 1, 0} yields the no-operation
        // and then ends at the length of 1.
        size_t options;
    } cases[] = {
        {"length 0 would loop forever", {2, 0, 5, 0xb4}, 0},
        {"length 1 is inside its own kind byte", {1, 8, 1, 0}, 1},
        {"length beyond the area", {1, 8, 10, 0, 0, 0}, 1},
        {"kind byte with no length byte", {1, 1, 1, 2}, 3},
        {"only no-operations", {1, 1, 1, 1}, 4},
        {"empty area", {}, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(walk(c.area).size(), c.options) << c.what;
    // A null area is refused even when the count claims 4 bytes, so the pointer is checked as well
    // as the count.
    unsigned char *null_ptr = nullptr, type, len, *data;
    int left = 4;
    EXPECT_FALSE(trace_get_next_option(&null_ptr, &left, &type, &len, &data));
}

}  // namespace

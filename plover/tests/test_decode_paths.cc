// The one-pass decoding of the common frame and the per-layer walks must give
// the same answers. An Ethernet (or raw IP) frame takes the one pass; the same
// network-layer packet behind a Linux cooked header goes through the walks.
// Every answer that does not depend on the link header is compared, for each
// frame cut at every length, with the questions asked in several orders since
// the first question fills the cache.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>

#include "test_decode_util.h"

using namespace decode_test;

namespace {

// One packet to be sent down each path. It is kept without a link header so that the same network
// bytes can follow an Ethernet or a cooked header carrying the same ethertype.
struct PathCase {
    std::string what;
    uint16_t ethertype;   // what the link header names
    Bytes network;        // everything after the link header
};

// Short names for the test listing.
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.what; }

// Repeats A to Z, so neighbouring payload bytes differ from each other and from zero padding.
Bytes payload(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t('A' + i % 26);
    return b;
}

// The network part of an Ethernet frame the builder made.
PathCase from_eth(const std::string &what, const Bytes &frame) {
    // The EtherType is big-endian in bytes 12 and 13. For a tagged frame this is the outer tag's
    // type, and network then begins with the rest of that tag, so VLAN parsing is exercised behind
    // both link headers.
    return {what, uint16_t(frame.at(12) << 8 | frame.at(13)), Bytes(frame.begin() + 14, frame.end())};
}

// Appends zeros up to n bytes, as trailing Ethernet padding would. The n given must not be below
// the present size, or resize would cut the packet: the 37-byte IPv4 UDP case grows to 46, gaining
// 9 bytes that its total length does not cover.
PathCase padded(PathCase c, size_t n) {
    c.network.resize(n, 0);
    c.what += ", Ethernet padding";
    return c;
}

// Overwrites one byte of a copy, leaving the original case usable and the checksums as they were.
// An empty what keeps the name, so that nested calls can change a two-byte field under one label.
PathCase with(PathCase c, const std::string &what, size_t at, uint8_t value) {
    c.network.at(at) = value;
    if (!what.empty()) c.what += ", " + what;
    return c;
}

PacketBuilder e4() { return PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2"); }
PacketBuilder e6() { return PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2"); }

std::vector<PathCase> path_cases() {
    // These three are named because damaged or padded variants are derived from them below. This
    // one has 20 + 20 + 12 = 52 network bytes, which the header length variants depend on.
    PathCase v4_tcp = from_eth("IPv4 TCP", e4().tcp(40000, 80, 1, 2).payload(payload(12)).build());
    PathCase v4_udp = from_eth("IPv4 UDP", e4().udp(5353, 53).payload(payload(9)).build());
    PathCase v6_udp = from_eth("IPv6 UDP", e6().udp(5353, 53).payload(payload(9)).build());
    // Positions given to with() count from the network header. In v4_tcp, byte 0 holds version and
    // header length, bytes 2 and 3 the total length, and byte 32 (20 + 12) the TCP data offset. So
    // 0x44 claims a 16-byte IPv4 header, below the minimum of 20; 0x4f claims 60, more than the 52
    // present; data offset 3 claims 12 bytes of TCP and 15 claims 60. A total length of 24 leaves
    // 4 bytes for an 8-byte UDP header.
    return {
        v4_tcp,
        v4_udp,
        from_eth("IPv4 ICMP", e4().icmp(8, 0, 0x00010002).payload(payload(16)).build()),
        from_eth("IPv6 TCP", e6().tcp(40000, 443, 7, 0, suite_testing::SYN).payload(payload(5)).build()),
        v6_udp,
        from_eth("IPv6 ICMPv6", e6().icmp6(128, 0, 0x00010002).payload(payload(10)).build()),
        from_eth("IPv4 ICMPv6 number",   // ICMPv6 behind IPv4 still has an 8-byte header
                 e4().ip_proto(58).raw(payload(12)).build()),
        from_eth("VLAN, IPv4 TCP",
                 PacketBuilder().eth().vlan(100).ipv4("10.0.0.1", "10.0.0.2").tcp(1234, 22).payload(payload(7)).build()),
        from_eth("802.1ad over 802.1Q, IPv6 UDP",
                 PacketBuilder().eth().vlan(10, 0x88A8).vlan(20).ipv6("::1", "::2").udp(1, 2).payload(payload(3)).build()),
        from_eth("VLAN, IPv4 ICMP",
                 PacketBuilder().eth().vlan(7).ipv4("10.0.0.1", "10.0.0.2").icmp(0, 0).payload(payload(4)).build()),
        from_eth("IPv4 options, TCP", e4().ip_options({0x94, 0x04, 0, 0, 1, 1, 1, 0}).tcp(1, 2).payload(payload(6)).build()),
        from_eth("IPv4 options, UDP", e4().ip_options({0x07, 0x07, 4, 0, 0, 0, 0}).udp(3, 4).payload(payload(2)).build()),
        from_eth("TCP options",
                 e4().tcp(1234, 80).tcp_options({2, 4, 5, 0xb4, 1, 3, 3, 7, 4, 2}).payload(payload(20)).build()),
        from_eth("IPv4 total length 0, TCP", e4().ip_total_length(0).tcp(1, 2).payload(payload(30)).build()),
        from_eth("IPv4 total length 0, UDP", e4().ip_total_length(0).udp(1, 2).payload(payload(3)).build()),
        with(v6_udp, "IPv6 payload length 0", 5, 0),
        padded(from_eth("IPv4 TCP, no payload", e4().tcp(1234, 80).build()), 46),
        padded(v4_udp, 46),
        padded(from_eth("VLAN, IPv4 UDP", PacketBuilder().eth().vlan(3).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build()),
               46),
        padded(from_eth("IPv6 UDP, empty", e6().udp(1, 2).build()), 64),
        from_eth("IPv4 total length shorter than the UDP header",
                 e4().ip_total_length(24).udp(1, 2).payload(payload(8)).build()),
        from_eth("IPv4 total length shorter than the TCP options",
                 e4().ip_total_length(44).tcp(1, 2).tcp_options({2, 4, 5, 0xb4, 1, 1, 1, 1}).payload(payload(8)).build()),
        from_eth("IPv4 later fragment", e4().ip_fragment(1480, false).udp(1, 2).payload(payload(8)).build()),
        from_eth("IPv4 first fragment", e4().ip_fragment(0, true).tcp(1, 2).payload(payload(8)).build()),
        from_eth("IPv4 unknown transport", e4().ip_proto(47).raw(payload(12)).build()),
        from_eth("IPv6 hop-by-hop options, TCP", e6().ipv6_ext(0).tcp(1, 2).payload(payload(4)).build()),
        with(v4_tcp, "IPv4 header length 16", 0, 0x44),
        with(v4_tcp, "IPv4 header length 60", 0, 0x4f),
        with(with(v4_tcp, "total length 12", 3, 12), "", 2, 0),
        with(v4_tcp, "TCP data offset 3", 32, 0x30),
        with(v4_tcp, "TCP data offset 15", 32, 0xf0),
        with(v4_tcp, "version 6 behind the IPv4 EtherType", 0, 0x65),
        with(v6_udp, "version 4 behind the IPv6 EtherType", 0, 0x40),
        {"ARP", 0x0806, payload(28)},
        from_eth("MPLS, IPv4 UDP", PacketBuilder().eth().mpls(16).ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build()),
    };
}

// Every link-independent answer, with pointers as offsets from the first
// byte after the link header (-1 for null).
struct Answers {
    // Starts at -2, meaning never asked, which stays distinct from -1 for a null answer.
    long l3 = -2;
    uint16_t ethertype = 0;
    uint32_t l3_rem = 0;
    long transport = -2;   // from layer 3
    uint8_t proto = 0;
    uint32_t transport_rem = 0;
    uint16_t sport = 0, dport = 0;
    size_t payload_length = 0;
    long ip = -2, ip6 = -2, tcp = -2, udp = -2, icmp = -2, icmp6 = -2;
    long tcp_payload = -2, udp_payload = -2;
    uint32_t tcp_payload_rem = 0, udp_payload_rem = 0;
    std::string anomalies;   // counted by each question, in the order asked
    std::string counted;     // counted by all of them: the same whatever is asked first

    // One string for all fields lets a single assertion compare everything and print a readable
    // difference. std::dec must follow the EtherType because std::hex sticks to the stream, and
    // proto is cast because a uint8_t would print as a character.
    std::string str() const {
        std::ostringstream o;
        o << "layer3 " << l3 << " ethertype " << std::hex << ethertype << std::dec << " rem " << l3_rem
          << "\ntransport +" << transport << " proto " << int(proto) << " rem " << transport_rem << "\nports "
          << sport << " " << dport << " payload length " << payload_length << "\nip " << ip << " ip6 " << ip6
          << " tcp " << tcp << " udp " << udp << " icmp " << icmp << " icmp6 " << icmp6 << "\ntcp payload "
          << tcp_payload << " rem " << tcp_payload_rem << " udp payload " << udp_payload << " rem "
          << udp_payload_rem << "\ncounted" << counted << "\nanomalies " << anomalies;
        return o.str();
    }
};

// Removes the link header from offsets so that answers compare across link types: layer 3 at 14
// behind Ethernet and at 16 behind a cooked header both become 0. It refers to the packet and must
// not outlive it.
struct View {
    const Packet &p;
    long link_len;
    long at(const void *ptr) const { return ptr ? p.offset(ptr) - link_len : -1; }
};

using Question = std::function<void(const View &, Answers &)>;

struct Asked {
    const char *name;
    Question ask;
};

// Each question writes its own fields, so asking them in another order cannot overwrite an earlier
// answer. A new question is picked up by the rotation by itself, but its fields must also be added
// to Answers::str() to be compared.
const Asked questions[] = {
    {"layer3",
     [](const View &v, Answers &a) {
         a.ethertype = 0;
         a.l3_rem = 0;
         a.l3 = v.at(trace_get_layer3(v.p, &a.ethertype, &a.l3_rem));
     }},
    {"transport",
     [](const View &v, Answers &a) {
         // The transport call comes before the layer 3 call on purpose: when this question is
         // asked first, it must meet an empty cache. Layer 3 is only fetched afterwards as the
         // base for the offset.
         void *t = trace_get_transport(v.p, &a.proto, &a.transport_rem);
         void *l3 = trace_get_layer3(v.p, nullptr, nullptr);
         a.transport = t ? long(static_cast<uint8_t *>(t) - static_cast<uint8_t *>(l3)) : -1;
     }},
    {"ports",
     [](const View &v, Answers &a) {
         a.sport = trace_get_source_port(v.p);
         a.dport = trace_get_destination_port(v.p);
     }},
    {"payload length", [](const View &v, Answers &a) { a.payload_length = trace_get_payload_length(v.p); }},
    {"headers",
     [](const View &v, Answers &a) {
         a.ip = v.at(trace_get_ip(v.p));
         a.ip6 = v.at(trace_get_ip6(v.p));
         plover_tcp_t *tcp = trace_get_tcp(v.p);
         plover_udp_t *udp = trace_get_udp(v.p);
         a.tcp = v.at(tcp);
         a.udp = v.at(udp);
         a.icmp = v.at(trace_get_icmp(v.p));
         a.icmp6 = v.at(trace_get_icmp6(v.p));
         // TCP and UDP each get their own copy of the transport count, since the payload calls
         // update the count they are given. The header pointers are passed on as they came, null
         // included, so both paths are also compared on that.
         uint32_t rem = 0;
         trace_get_transport(v.p, nullptr, &rem);
         a.tcp_payload_rem = rem;
         a.tcp_payload = v.at(trace_get_payload_from_tcp(tcp, &a.tcp_payload_rem));
         a.udp_payload_rem = rem;
         a.udp_payload = v.at(trace_get_payload_from_udp(udp, &a.udp_payload_rem));
     }},
};
constexpr size_t QUESTIONS = sizeof(questions) / sizeof(questions[0]);

// Asks every question, starting with the one numbered first and going round.
Answers ask_all(int linktype, const Bytes &frame, long link_len, size_t first) {
    // The anomaly counters belong to the library and not to the packet, so they are cleared for
    // each run. The packet is built anew for the same reason: its cache must be empty when the
    // first question arrives.
    plover_reset_anomalies();
    Packet p(linktype, frame);
    View v{p, link_len};
    Answers a;
    for (size_t i = 0; i < QUESTIONS; i++) {
        // Wraps round the table: with five questions and first = 3 the order is 3, 4, 0, 1, 2.
        const Asked &q = questions[(first + i) % QUESTIONS];
        // A snapshot before each question lets the increase be credited to the question that
        // caused it.
        std::array<uint64_t, PLOVER_ANOMALY_COUNT> before;
        for (int k = 0; k < PLOVER_ANOMALY_COUNT; k++) before[k] = plover_get_anomaly(plover_anomaly_t(k));
        q.ask(v, a);
        a.anomalies += std::string(" [") + q.name + ":";
        for (int k = 0; k < PLOVER_ANOMALY_COUNT; k++) {
            uint64_t d = plover_get_anomaly(plover_anomaly_t(k)) - before[k];
            if (d) a.anomalies += std::string(" ") + plover_anomaly_name(plover_anomaly_t(k)) + "+" + std::to_string(d);
        }
        a.anomalies += "]";
    }
    // The counters were reset at the start, so their values now are the totals for this packet,
    // whichever question raised them.
    uint64_t total = 0;
    for (int k = 0; k < PLOVER_ANOMALY_COUNT; k++) {
        uint64_t n = plover_get_anomaly(plover_anomaly_t(k));
        total += n;
        if (n) a.counted += std::string(" ") + plover_anomaly_name(plover_anomaly_t(k)) + "+" + std::to_string(n);
    }
    // a packet's fault is counted once, by the layer it stopped
    EXPECT_LE(total, 1u) << a.counted;
    return a;
}

// Hardware type 1 makes the protocol field be read as an EtherType, matching the Ethernet header
// it is compared with.
Bytes cooked_header(uint16_t protocol) { return PacketBuilder().sll(0, 1, protocol).build(); }

// The raw-IP link type names the network layer by the version nibble alone,
// so only packets whose nibble agrees with the EtherType can take it.
bool raw_ip_too(const PathCase &c) {
    // Must come before the version nibble is read from the first byte.
    if (c.network.empty()) return false;
    unsigned version = c.network[0] >> 4;
    // Tagged, ARP and MPLS cases drop out by EtherType. The case with first byte 0x65 behind
    // 0x0800 drops out by its nibble: raw IP would take it for version 6, while the other two
    // paths are told IPv4.
    return (c.ethertype == 0x0800 && version == 4) || (c.ethertype == 0x86DD && version == 6);
}

class DecodePaths : public ::testing::TestWithParam<PathCase> {};

// For each cut length and each starting question, the same packet is decoded behind Ethernet,
// behind a cooked header and, where possible, as raw IP. The 52-byte TCP case alone gives 53 cuts
// times 5 orders times 3 link types, or 795 decoded packets.
TEST_P(DecodePaths, OnePassAndWalksAgree) {
    const PathCase &c = GetParam();
    Bytes eth_header = PacketBuilder().eth().build();
    eth_header[12] = uint8_t(c.ethertype >> 8);
    eth_header[13] = uint8_t(c.ethertype);
    // The literal 14 here and 16 below are used for cutting and as link_len, so a builder with
    // other header sizes must stop the test before it compares wrong offsets.
    ASSERT_EQ(eth_header.size(), 14u);
    Bytes sll_header = cooked_header(c.ethertype);
    ASSERT_EQ(sll_header.size(), 16u);
    Bytes eth = concat(eth_header, c.network), sll = concat(sll_header, c.network);

    // Runs from a bare link header (n = 0) to the whole packet inclusive. Only the network part is
    // cut; the link header stays complete.
    for (size_t n = 0; n <= c.network.size(); n++) {
        Bytes eth_cut = cut(eth, 14 + n), sll_cut = cut(sll, 16 + n), raw_cut = cut(c.network, n);
        // Declared outside the inner loop because it keeps the answers of the first order for
        // comparison with the later ones at the same cut.
        Answers first_order;
        for (size_t first = 0; first < QUESTIONS; first++) {
            SCOPED_TRACE(c.what + ": " + std::to_string(n) + " network-layer bytes, first question " +
                         questions[first].name);
            Answers one_pass = ask_all(TRACE_TYPE_ETH, eth_cut, 14, first);
            Answers walks = ask_all(TRACE_TYPE_LINUX_SLL, sll_cut, 16, first);
            // This comparison includes the anomalies listed per question, so both paths must count
            // the same fault at the same question, not just in total.
            ASSERT_EQ(one_pass.str(), walks.str()) << "Ethernet (above) and cooked capture (below) differ";
            // With n = 0 an Ethernet or cooked header still names the protocol, but a raw frame
            // has no byte left to tell it, so the answers could not be compared.
            if (raw_ip_too(c) && n > 0) {
                Answers raw = ask_all(TRACE_TYPE_NONE, raw_cut, 0, first);
                ASSERT_EQ(raw.str(), walks.str()) << "raw IP (above) and cooked capture (below) differ";
            }
            // the answers themselves do not depend on which question came first
            Answers without = one_pass;
            // Which question gets charged with an anomaly depends on the order, so that text is
            // dropped here. The totals in counted stay in and must match.
            without.anomalies.clear();
            if (first == 0)
                first_order = without;
            else
                ASSERT_EQ(without.str(), first_order.str());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, DecodePaths, ::testing::ValuesIn(path_cases()),
                         [](const ::testing::TestParamInfo<PathCase> &info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so other
                             // characters are replaced. The cast matters because isalnum is
                             // undefined for negative char values.
                             for (char ch : info.param.what) name += std::isalnum((unsigned char)ch) ? ch : '_';
                             // The index keeps names unique even if two descriptions become the
                             // same after replacement; the first case is listed as IPv4_TCP_0.
                             return name + "_" + std::to_string(info.index);
                         });

}  // namespace

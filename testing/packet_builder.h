// Test helpers: a builder of real frames (link, VLAN, MPLS, PPPoE, IPv4, IPv6,
// TCP, UDP, ICMP, ICMPv6) with lengths and checksums filled in, and an
// in-memory pcap file writer. Used by every library's tests.
#ifndef TESTING_PACKET_BUILDER_H
#define TESTING_PACKET_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace suite_testing {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &text);

// TCP flag bits as they stand in byte 13 of the header.
enum TcpFlag : uint8_t {
    FIN = 0x01,
    SYN = 0x02,
    RST = 0x04,
    PSH = 0x08,
    ACK = 0x10,
    URG = 0x20,
    ECE = 0x40,
    CWR = 0x80
};

struct Ipv6Ext {
    uint8_t type;   // 0 hop-by-hop, 43 routing, 44 fragment, 60 destination options
    Bytes body;     // bytes after the 2-byte next-header/length (fragment: 6 bytes)
};

// Layers are stated outermost first; build() fills EtherTypes, protocol
// numbers, lengths and checksums from what follows each layer.
class PacketBuilder {
public:
    // link layers (at most one, first)
    PacketBuilder &eth(const std::string &src = "02:00:00:00:00:01",
                       const std::string &dst = "02:00:00:00:00:02");
    // Linux cooked capture v1: pkttype (0 to us, 4 outgoing), hardware type
    // (1 Ethernet), protocol filled from the next layer unless given.
    PacketBuilder &sll(uint16_t pkttype = 0, uint16_t hatype = 1, int protocol = -1);
    // BSD loopback: 4-byte address family in host order.
    PacketBuilder &bsd_loop(uint32_t af);
    // 802.11 radiotap header of it_len bytes (at least 8), then an 802.11 data
    // frame with LLC/SNAP carrying what follows.
    PacketBuilder &radiotap(uint16_t it_len = 8);

    // encapsulations
    PacketBuilder &vlan(uint16_t id, uint16_t tpid = 0x8100, uint8_t priority = 0);
    PacketBuilder &mpls(uint32_t label, uint8_t ttl = 64);   // bottom-of-stack set on the last
    // compressed: the PPP protocol field in its one-byte form
    PacketBuilder &pppoe(uint16_t session = 1, bool compressed = false);

    // network
    PacketBuilder &ipv4(const std::string &src, const std::string &dst);
    PacketBuilder &ip_options(const Bytes &options);   // padded to 4 bytes
    PacketBuilder &ip_fragment(uint16_t offset_bytes, bool more_fragments);
    PacketBuilder &ip_ttl(uint8_t ttl);
    PacketBuilder &ip_tos(uint8_t tos);
    PacketBuilder &ip_id(uint16_t id);
    PacketBuilder &ip_proto(uint8_t proto);   // force the protocol field
    PacketBuilder &ip_total_length(uint16_t total);   // force a (wrong) total length
    PacketBuilder &ipv6(const std::string &src, const std::string &dst);
    PacketBuilder &ipv6_ext(uint8_t type, const Bytes &body = Bytes(6, 0));

    // transport
    PacketBuilder &tcp(uint16_t sport, uint16_t dport, uint32_t seq = 0, uint32_t ack = 0,
                       uint8_t flags = ACK, uint16_t window = 65535);
    PacketBuilder &tcp_options(const Bytes &options);   // padded with end-of-list bytes
    PacketBuilder &udp(uint16_t sport, uint16_t dport);
    PacketBuilder &icmp(uint8_t type, uint8_t code, uint32_t rest = 0);
    PacketBuilder &icmp6(uint8_t type, uint8_t code, uint32_t rest = 0);

    PacketBuilder &payload(const Bytes &bytes);
    PacketBuilder &payload(const std::string &text);
    // Raw bytes as their own layer (for example a quoted packet inside ICMP).
    PacketBuilder &raw(const Bytes &bytes);

    // The whole frame.
    Bytes build() const;
    // The frame cut to its first n bytes, as a short snapshot length would.
    Bytes build_truncated(size_t n) const;

    // Link type (plover's TRACE_TYPE_ value) and pcap DLT of the frame.
    int plover_linktype() const;
    int pcap_dlt() const;

    struct Layer {
        enum Kind { ETH, SLL, BSDLOOP, RADIOTAP, VLAN, MPLS, PPPOE, IPV4, IPV6, TCP, UDP, ICMP, ICMP6, PAYLOAD } kind = PAYLOAD;
        Bytes a, b;                // addresses or bytes
        uint32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
        int i1 = -1;
        Bytes options;
        std::vector<Ipv6Ext> exts;
        uint16_t frag = 0;         // IPv4 flags+offset field
        uint8_t ttl = 64, tos = 0;
        uint16_t ipid = 0;
        uint16_t window = 65535;
        int force_proto = -1;
        int force_total = -1;
    };

private:
    std::vector<Layer> layers_;
    Layer &last(Layer::Kind kind);
};

// One record of a pcap file.
struct PcapRecord {
    uint32_t sec = 0;
    uint32_t frac = 0;          // micro- or nanoseconds, as the file's magic says
    Bytes frame;
    int64_t wire_length = -1;   // -1: the frame's length
    int64_t caplen = -1;        // -1: the frame's length (set it to lie)
};

struct PcapOptions {
    uint32_t linktype = 1;      // pcap DLT
    bool nanoseconds = false;
    bool swapped = false;       // write in the other byte order
    uint32_t snaplen = 65535;
};

Bytes pcap_file(const std::vector<PcapRecord> &records, const PcapOptions &options = PcapOptions());

// Files for tests: a fresh directory under the system's temporary folder,
// removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string write(const std::string &name, const Bytes &bytes) const;

private:
    std::string path_;
};

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);

// Where the sources and the build are (set by CTest; falls back to guesses).
std::string source_dir();
std::string binary_dir();

// Runs a shell command line; returns its exit status and what it printed.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};
CommandResult run_command(const std::string &command_line, const std::string &stdin_text = "");

}  // namespace suite_testing

#endif

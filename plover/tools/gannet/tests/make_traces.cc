// Writes the small crafted traces of gannet's golden tests into a folder:
//   gannet_make_traces DIR
// Each trace holds the few packets that show one report's edge cases; the
// comments say what each packet is for.
#include <cstdio>
#include <string>
#include <vector>

#include "packet_builder.h"
#include "pcapng_builder.h"
#include "plover.h"

using namespace suite_testing;

namespace {

using Dir = PcapngRecord::Direction;
constexpr Dir OUT = PcapngRecord::OUTBOUND, IN = PcapngRecord::INBOUND, UNK = PcapngRecord::UNKNOWN;

std::string folder;

void save(const std::string &name, const Bytes &bytes) { write_file(folder + "/" + name, bytes); }

// An Ethernet frame around a network-layer protocol the builder does not make.
Bytes ether_frame(uint16_t ethertype, const Bytes &body) {
    Bytes f = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, uint8_t(ethertype >> 8), uint8_t(ethertype)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes arp_request() {
    return ether_frame(0x0806, {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 1, 10, 0, 0, 1,
                                0, 0, 0, 0, 0, 0, 10, 0, 0, 2});
}

// Records one microsecond apart unless a time is given.
struct Trace {
    std::vector<PcapngRecord> records;
    uint64_t clock = 1700000000ULL * 1000000;
    void add(Dir dir, const Bytes &frame, int64_t wire = -1) {
        PcapngRecord r;
        r.microseconds = clock++;
        r.frame = frame;
        r.direction = dir;
        r.wire_length = wire;
        records.push_back(r);
    }
    void save_as(const std::string &name) const { save(name, pcapng_file(records)); }
};

PacketBuilder v4(const std::string &src, const std::string &dst) { return PacketBuilder().eth().ipv4(src, dst); }

// TOS, TTL, transport and network-layer protocols in all three directions,
// and the ECN codepoints.
void fields() {
    Trace t;
    t.add(OUT, v4("10.0.0.1", "10.0.0.2").ip_ttl(64).tcp(40000, 80, 1, 0, SYN).build());
    t.add(IN, v4("10.0.0.2", "10.0.0.1").ip_ttl(60).ip_tos(0x01).tcp(80, 40000, 7, 2, SYN | ACK).build());
    t.add(UNK, v4("10.0.0.1", "10.0.0.53").ip_ttl(128).ip_tos(0x03).udp(5000, 53).payload("query").build());
    t.add(UNK, v4("10.0.0.1", "10.0.0.53").ip_ttl(128).ip_tos(0x02).udp(5000, 53).payload("query").build());
    // a protocol number the protocol database does not know
    t.add(IN, v4("10.0.0.2", "10.0.0.1").ip_proto(253).payload("experiment").build());
    t.add(OUT, arp_request());
    t.add(IN, PacketBuilder().eth().ipv6("2001:db8::2", "2001:db8::1").udp(53, 5000).payload("answer").build());
    // an EtherType without a name
    t.add(UNK, ether_frame(0x88B5, Bytes(46, 0xab)));
    t.add(OUT, v4("10.0.0.1", "10.0.0.2").ip_tos(0xb8).icmp(8, 0, 0x00010001).build());
    t.add(UNK, v4("10.0.0.1", "10.0.0.2").tcp(40000, 80, 2, 8, ACK).build());
    t.save_as("fields.pcapng");
}

// The "Other" direction only ERF records carry.
void other_direction() {
    plover_out_t *out = trace_create_output(("erf:" + folder + "/other.erf").c_str());
    if (trace_is_err_output(out) || trace_start_output(out) != 0) {
        trace_perror_output(out, "other.erf");
        exit(1);
    }
    plover_packet_t *p = trace_create_packet();
    const plover_direction_t dirs[] = {TRACE_DIR_OUTGOING, TRACE_DIR_OTHER, TRACE_DIR_OTHER, TRACE_DIR_INCOMING};
    for (plover_direction_t d : dirs) {
        Bytes f = v4("10.0.0.1", "10.0.0.2").udp(1000, 2000).payload("erf").build();
        trace_construct_packet(p, TRACE_TYPE_ETH, f.data(), uint16_t(f.size()));
        trace_set_direction(p, d);
        if (trace_write_packet(out, p) < 0) {
            trace_perror_output(out, "other.erf");
            exit(1);
        }
    }
    trace_destroy_packet(p);
    trace_destroy_output(out);
}

// Server ports per protocol and direction, and distinct tuples.
void ports() {
    Trace t;
    // a web conversation with a local client: both directions count under 80
    t.add(OUT, v4("10.0.0.1", "93.184.216.34").tcp(40000, 80, 1, 0, SYN).build());
    t.add(IN, v4("93.184.216.34", "10.0.0.1").tcp(80, 40000, 9, 2, SYN | ACK).build());
    t.add(OUT, v4("10.0.0.1", "93.184.216.34").tcp(40000, 80, 2, 10, ACK | PSH).payload("GET / HTTP/1.1\r\n\r\n").build());
    t.add(IN, v4("93.184.216.34", "10.0.0.1").tcp(80, 40000, 10, 20, ACK | PSH).payload("HTTP/1.1 200 OK\r\n\r\n").build());
    // seen only outbound: its Inbound and Unknown lines are zeros
    t.add(OUT, v4("10.0.0.1", "10.0.0.3").tcp(40010, 22, 1, 0, SYN).build());
    t.add(UNK, v4("10.0.0.1", "10.0.0.4").tcp(40020, 443, 1, 0, SYN).build());
    // UDP only in the unknown direction: its line follows the port label
    t.add(UNK, v4("10.0.0.1", "224.0.0.251").udp(5353, 5353).payload("mdns").build());
    // two high ports: the lower one, without a service name
    t.add(UNK, v4("10.0.0.1", "10.0.0.9").udp(40002, 40001).payload("x").build());
    // ICMP and an unknown protocol: port 0, and one shared tuple
    t.add(OUT, v4("10.0.0.1", "10.0.0.2").icmp(8, 0, 0x00010001).build());
    t.add(UNK, v4("10.0.0.1", "10.0.0.2").ip_proto(253).payload("experiment").build());
    // IPv6 counts for its port but is no IPv4 tuple
    t.add(IN, PacketBuilder().eth().ipv6("2001:db8::2", "2001:db8::1").tcp(443, 40030, 1, 1, ACK).build());
    // no transport header: nothing at all
    t.add(OUT, arp_request());
    // tuples seen before add no flow
    t.add(OUT, v4("10.0.0.1", "93.184.216.34").tcp(40000, 80, 30, 40, ACK).build());
    t.add(IN, v4("93.184.216.34", "10.0.0.1").tcp(80, 40000, 40, 31, ACK).build());
    t.save_as("ports.pcapng");
}

void ipv6_only() {
    std::vector<PcapRecord> r(2);
    r[0].frame = PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").tcp(40000, 80, 1, 0, SYN).build();
    r[1].frame = PacketBuilder().eth().ipv6("2001:db8::2", "2001:db8::1").tcp(80, 40000, 1, 2, SYN | ACK).build();
    r[1].frac = 500000;
    save("v6only.pcap", pcap_file(r));
}

void empty() { save("empty.pcap", pcap_file({})); }

Bytes ts_option() { return {8, 10, 0, 0, 0, 1, 0, 0, 0, 0}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The option kinds of every TCP packet, and the classes of SYN options.
void tcp_options() {
    const Bytes M = {2, 4, 5, 0xb4}, S = {4, 2}, W = {3, 3, 7}, T = ts_option(), N = {1};
    Trace t;
    auto syn = [&](Dir dir, const Bytes &options, uint8_t flags = SYN) {
        PacketBuilder b = v4("10.0.0.1", "10.0.0.2").tcp(40000, 80, 1, 0, flags);
        if (!options.empty()) b.tcp_options(options);
        t.add(dir, b.build());
    };
    syn(OUT, cat({M, S, T, N, W}));           // M, S, W and T
    syn(OUT, {1, 1, 1, 1});                   // only no-operations: No Options
    syn(OUT, {});                             // no option area: not counted at all
    syn(OUT, cat({M, {253, 4, 0, 0}}));       // an unknown kind: Other options only
    syn(OUT, cat({N, W}));                    // window scale alone: no line, but a SYN
    syn(OUT, M);
    syn(OUT, cat({N, N, T}));
    syn(OUT, cat({M, S}));
    syn(OUT, cat({M, N, W}));
    syn(OUT, cat({M, S, N, W}));
    syn(OUT, cat({M, N, N, T}));
    syn(OUT, cat({N, W, N, N, T}));
    syn(IN, cat({S, N, N, T}));
    syn(IN, cat({M, S, T}));
    syn(IN, cat({M, N, N, T, N, W}));
    syn(UNK, cat({S, T, N, W}));
    syn(UNK, {11, 6, 0, 0, 0, 1});            // T/TCP's CC option alone
    syn(OUT, cat({M, {8, 1}}));               // a length below 2 ends the walk after MSS
    syn(OUT, cat({M, {8, 10, 0, 0}}));        // an option past the area ends the walk
    syn(OUT, cat({{0}, M, S}));               // end of list first: No Options
    // cut by the snapshot after 8 option bytes: MSS and SACK permitted are
    // read, the timestamp is not; the lost bytes show in tcpopt.rpt's BYTES
    {
        PacketBuilder b = v4("10.0.0.1", "10.0.0.2").tcp(40001, 80, 1, 0, SYN).tcp_options(cat({M, S, T, N, W}));
        Bytes full = b.build();
        t.add(OUT, b.build_truncated(14 + 20 + 20 + 8), int64_t(full.size()));
    }
    syn(IN, cat({M, S, T, N, W}), SYN | ACK);
    syn(IN, M, SYN | ACK);
    syn(IN, cat({M, S, N, W}), SYN | ACK);
    // later segments: two timestamps count twice
    syn(OUT, cat({N, N, T, N, N, T}), ACK);
    syn(IN, cat({N, N, T, N, N, {5, 10, 0, 0, 0, 1, 0, 0, 0, 9}}), ACK);
    syn(UNK, cat({{19, 18}, Bytes(16, 0x55)}), ACK | PSH);
    syn(UNK, cat({{12, 6, 0, 0, 0, 2}}), ACK);
    t.save_as("tcpopt.pcapng");

    std::vector<PcapRecord> r(1);
    r[0].frame = v4("10.0.0.1", "10.0.0.2").tcp(40000, 80, 1, 0, SYN).tcp_options(M).build();
    save("synonly.pcap", pcap_file(r));
}

// TCP segment sizes in two directions, and in one.
void segments() {
    Trace t;
    auto seg = [](size_t payload) {
        return v4("10.0.0.1", "10.0.0.2").tcp(40000, 80, 1, 1, ACK).payload(Bytes(payload, 'x'));
    };
    t.add(OUT, seg(0).build());
    t.add(OUT, seg(0).build());
    t.add(IN, seg(0).build());
    t.add(OUT, seg(1460).build());   // total length 1500, 20-byte header: 1480
    t.add(IN, seg(512).build());
    t.add(OUT, v4("10.0.0.1", "10.0.0.2").tcp(40000, 80, 1, 1, ACK).tcp_options(Bytes(20, 1)).build());
    t.add(IN, seg(2980).build());    // 3000: counted, not written
    // a total length beyond the largest size: said on standard error
    t.add(OUT, seg(10).ip_total_length(12000).build());
    // a total length shorter than the header
    t.add(IN, seg(10).ip_total_length(10).build());
    t.add(OUT, v4("10.0.0.1", "10.0.0.2").udp(1000, 2000).payload("not TCP").build());
    t.save_as("tcpseg.pcapng");

    Trace one;
    one.add(OUT, seg(0).build());
    one.add(OUT, seg(80).build());
    one.add(OUT, seg(80).build());
    one.save_as("tcpseg_out.pcapng");
}

// Time span: one hour, one minute and 1.5 seconds; and a single packet.
void summary() {
    std::vector<PcapRecord> r(3);
    for (auto &x : r) x.frame = v4("10.0.0.1", "10.0.0.2").udp(1000, 2000).payload("tick").build();
    r[0].sec = 1700000000, r[0].frac = 250000;
    r[1].sec = 1700001800, r[1].frac = 0;
    r[2].sec = 1700003661, r[2].frac = 750000;
    // a record cut short by the snapshot: the captured bytes count
    r[1].wire_length = int64_t(r[1].frame.size()) + 100;
    save("misc.pcap", pcap_file(r));
    r.resize(1);
    save("one.pcap", pcap_file(r));
}

// A file that ends inside its third record.
void truncated() {
    std::vector<PcapRecord> r(3);
    for (auto &x : r) x.frame = v4("10.0.0.1", "10.0.0.2").tcp(40000, 80, 1, 1, ACK).payload("data").build();
    Bytes file = pcap_file(r);
    file.erase(file.end() - 10, file.end());
    save("truncated.pcap", file);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gannet_make_traces DIR\n");
        return 1;
    }
    folder = argv[1];
    fields();
    other_direction();
    ports();
    ipv6_only();
    empty();
    tcp_options();
    segments();
    summary();
    truncated();
    return 0;
}

// Writes the small crafted traces of tallow's golden tests into a folder:
//   tallow_make_traces DIR
// Packet times are chosen around interval edges; the comments give the
// counts each interval should show.
#include <cstdio>
#include <string>
#include <vector>

#include "packet_builder.h"

using namespace suite_testing;

namespace {

std::string folder;

void save(const std::string &name, const Bytes &bytes) { write_file(folder + "/" + name, bytes); }

PcapRecord at(uint32_t sec, uint32_t frac, const Bytes &frame) {
    PcapRecord r;
    r.sec = sec;
    r.frac = frac;
    r.frame = frame;
    return r;
}

PacketBuilder eth() { return PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2"); }
Bytes tcp(size_t payload) { return eth().tcp(40000, 80, 1, 1, ACK).payload(Bytes(payload, 'x')).build(); }
Bytes udp(size_t payload) { return eth().udp(5000, 53).payload(Bytes(payload, 'q')).build(); }
Bytes icmp() { return eth().icmp(8, 0, 0x00010001).build(); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tallow_make_traces DIR\n");
        return 1;
    }
    folder = argv[1];
    // with 1-second intervals: 1000 has 3 packets (380 bytes; TCP 2, 308;
    // under 100 bytes 2, 126), 1001 one of 1054 bytes, 1002 none, 1003 two
    // small ones (94 bytes, no TCP)
    save("intervals.pcap", pcap_file({
                               at(1000, 0, tcp(0)),          // 54 bytes
                               at(1000, 250000, udp(30)),    // 72
                               at(1000, 999999, tcp(200)),   // 254
                               at(1001, 500000, tcp(1000)),  // 1054
                               at(1003, 0, udp(10)),         // 52
                               at(1003, 100000, icmp()),     // 42
                           }));
    // read after intervals.pcap: the time axis goes on through 1004 (empty)
    save("later.pcap", pcap_file({at(1005, 200000, udp(0))}));
    // a clock that goes back: the earlier packet counts in the current interval
    save("backwards.pcap", pcap_file({at(1010, 0, udp(0)), at(1005, 0, udp(0)), at(1011, 0, udp(0))}));
    // nanoseconds either side of a second
    PcapOptions nano;
    nano.nanoseconds = true;
    save("nano.pcap", pcap_file({at(1000, 999999999, udp(0)), at(1001, 0, udp(0)), at(1001, 1, udp(0))}, nano));
    // raw IP and Linux cooked capture: filters compiled for their link types
    PcapOptions raw;
    raw.linktype = 101;
    save("raw.pcap", pcap_file({at(1000, 0, PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").tcp(1, 80).build()),
                                at(1000, 1, PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").udp(1, 53).build())},
                               raw));
    PcapOptions sll;
    sll.linktype = 113;
    save("sll.pcap", pcap_file({at(1000, 0, PacketBuilder().sll(4).ipv4("10.0.0.1", "10.0.0.2").udp(1, 53).build()),
                                at(1000, 1, PacketBuilder().sll(0).ipv4("10.0.0.2", "10.0.0.1").tcp(80, 1).build())},
                               sll));
    // two packets 136 years apart: over four billion empty seconds between
    save("gap.pcap", pcap_file({at(0, 0, udp(0)), at(4294967295u, 0, udp(1))}));
    // three packets a tenth of a millisecond apart, and a gap of 1,500 such
    // intervals after them
    save("fine.pcap", pcap_file({at(1000, 0, udp(0)), at(1000, 100, udp(0)), at(1000, 200, tcp(0)),
                                 at(1000, 150300, udp(0))}));
    save("empty.pcap", pcap_file({}));
    Bytes cut = pcap_file({at(1000, 0, tcp(0)), at(1001, 0, tcp(0)), at(1002, 0, tcp(0))});
    cut.erase(cut.end() - 10, cut.end());
    save("truncated.pcap", cut);
    return 0;
}

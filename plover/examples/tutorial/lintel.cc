// lintel: prints the UDP header of every UDP packet of a trace whose eight
// header bytes were captured.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>

#include "plover.h"
#include "tutorial_skeleton.h"

// Handed to run_tutorial through the table below; it keeps no state, so each packet is judged and
// printed on its own.
static void per_packet(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t remaining = 0;
    void *transport = trace_get_transport(packet, &proto, &remaining);
    // Protocol 17 is UDP. The header is four 16-bit fields, so with 7 bytes left the checksum read
    // below would pass the captured data.
    if (!transport || proto != 17 || remaining < 8) return;
    const plover_udp_t *udp = static_cast<const plover_udp_t *>(transport);
    // The fields are in network byte order: port bytes 00 35 print as 53. The checksum is shown,
    // not verified.
    printf("UDP: source=%u dest=%u len=%u checksum=%u\n", ntohs(udp->source), ntohs(udp->dest), ntohs(udp->len),
           ntohs(udp->check));
}

// The last member is null because no total is kept to print.
static const tutorial_program program = {
    "lintel",
    "Usage: lintel inputURI\n"
    "Prints the UDP header of every UDP packet whose eight header bytes were\n"
    "captured.\n"
    "inputURI is a trace file (plain or compressed, - for standard input) or\n"
    "format:data, for example pcapfile:x.pcap.\n",
    false, per_packet, nullptr};

int main(int argc, char *argv[]) { return run_tutorial(argc, argv, program); }

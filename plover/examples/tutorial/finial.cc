// finial: counts the TCP packets of a trace to or from port 80, found
// through the generic transport accessor.
#include <arpa/inet.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plover.h"
#include "tutorial_skeleton.h"

static uint64_t count = 0;

static void per_packet(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t remaining = 0;
    void *transport = trace_get_transport(packet, &proto, &remaining);
    // the two ports are the first four bytes of the header: they must have
    // been captured before they are read
    if (!transport || proto != 6 || remaining < 4) return;
    const uint16_t *ports = static_cast<const uint16_t *>(transport);
    uint16_t source, dest;
    memcpy(&source, ports, sizeof source);
    memcpy(&dest, ports + 1, sizeof dest);
    if (source == htons(80) || dest == htons(80)) count++;
}

static void print_count() { printf("Packet Count = %" PRIu64 "\n", count); }

static const tutorial_program program = {
    "finial",
    "Usage: finial inputURI\n"
    "Counts the TCP packets to or from port 80, found through the generic\n"
    "transport accessor.\n"
    "inputURI is a trace file (plain or compressed, - for standard input) or\n"
    "format:data, for example pcapfile:x.pcap.\n",
    false, per_packet, print_count};

int main(int argc, char *argv[]) { return run_tutorial(argc, argv, program); }

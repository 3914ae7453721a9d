// plinth: counts the TCP packets of a trace to or from port 80, found
// through the TCP header accessor.
#include <arpa/inet.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "plover.h"
#include "tutorial_skeleton.h"

static uint64_t count = 0;

static void per_packet(plover_packet_t *packet) {
    plover_tcp_t *tcp = trace_get_tcp(packet);
    if (!tcp) return;
    // the header's ports are in network byte order
    if (tcp->source == htons(80) || tcp->dest == htons(80)) count++;
}

static void print_count() { printf("Packet Count = %" PRIu64 "\n", count); }

static const tutorial_program program = {
    "plinth",
    "Usage: plinth inputURI\n"
    "Counts the TCP packets to or from port 80, found through the TCP header\n"
    "accessor.\n"
    "inputURI is a trace file (plain or compressed, - for standard input) or\n"
    "format:data, for example pcapfile:x.pcap.\n",
    false, per_packet, print_count};

int main(int argc, char *argv[]) { return run_tutorial(argc, argv, program); }

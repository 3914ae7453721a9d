// quoin: counts the MPLS-labelled packets of a trace, those whose link
// header names MPLS unicast (EtherType 0x8847) and carries something behind it.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "plover.h"
#include "tutorial_skeleton.h"

static uint64_t count = 0;

static void per_packet(plover_packet_t *packet) {
    plover_linktype_t linktype;
    uint32_t remaining = 0;
    void *l2 = trace_get_layer2(packet, &linktype, &remaining);
    if (!l2) return;
    uint16_t ethertype = 0;
    void *payload = trace_get_payload_from_layer2(l2, linktype, &ethertype, &remaining);
    if (payload && remaining != 0 && ethertype == 0x8847) count++;
}

static void print_count() { printf("Packet Count = %" PRIu64 "\n", count); }

static const tutorial_program program = {
    "quoin",
    "Usage: quoin inputURI\n"
    "Counts the packets whose link header names MPLS unicast (EtherType 0x8847)\n"
    "and carries something behind it.\n"
    "inputURI is a trace file (plain or compressed, - for standard input) or\n"
    "format:data, for example pcapfile:x.pcap.\n",
    false, per_packet, print_count};

int main(int argc, char *argv[]) { return run_tutorial(argc, argv, program); }

// traceinfo: with no argument, lists the trace formats the capture library
// knows; with a trace URI, prints one line: how many packets it holds, their
// bytes on the wire and the times of the first and the last.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "tutorial_skeleton.h"

static uint64_t packets = 0, bytes = 0;
static double first = 0, last = 0;

static void per_packet(plover_packet_t *packet) {
    double t = trace_get_seconds(packet);
    if (packets == 0) first = t;
    last = t;
    packets++;
    bytes += trace_get_wire_length(packet);
}

static void final_line(void) {
    if (packets)
        printf("%" PRIu64 " packets, %" PRIu64 " bytes, first %.6f, last %.6f\n", packets, bytes, first, last);
    else
        printf("0 packets, 0 bytes, first -, last -\n");
}

static const tutorial_program program = {
    "traceinfo",
    "Usage: traceinfo [inputURI]\n"
    "With a trace, prints how many packets it holds, their bytes on the wire and\n"
    "the times of the first and the last; without one, lists the trace formats.\n"
    "inputURI is a trace file (plain or compressed, - for standard input) or\n"
    "format:data, for example pcapfile:x.pcap.\n",
    true, per_packet, final_line};

int main(int argc, char *argv[]) {
    if (argc < 2) {
        trace_help();
        return finish_stdout("traceinfo", 0);
    }
    return run_tutorial(argc, argv, program);
}

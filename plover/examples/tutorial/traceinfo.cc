// traceinfo: with no argument, lists the trace formats the capture library
// knows; with a trace URI, prints one line: how many packets it holds, their
// bytes on the wire and the times of the first and the last.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "plover.h"

static void plover_cleanup(plover_t *trace, plover_packet_t *packet) {
    if (trace) trace_destroy(trace);
    if (packet) trace_destroy_packet(packet);
}

int main(int argc, char *argv[]) {
    if (argc < 2) {
        trace_help();
        return 0;
    }
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        perror("Creating plover packet");
        return 1;
    }
    plover_t *trace = trace_create(argv[1]);
    if (!trace) {
        perror("Opening trace file");
        plover_cleanup(nullptr, packet);
        return 1;
    }
    const char *failure = nullptr;
    uint64_t packets = 0, bytes = 0;
    double first = 0, last = 0;
    if (trace_is_err(trace)) {
        failure = "Opening trace file";
    } else if (trace_start(trace) == -1) {
        failure = "Starting trace";
    } else {
        int result;
        while ((result = trace_read_packet(trace, packet)) > 0) {
            double t = trace_get_seconds(packet);
            if (packets == 0) first = t;
            last = t;
            packets++;
            bytes += trace_get_wire_length(packet);
        }
        if (result < 0 || trace_is_err(trace)) failure = "Reading packets";
    }
    if (failure) {
        trace_perror(trace, "%s", failure);
        plover_cleanup(trace, packet);
        return 1;
    }
    if (packets)
        printf("%" PRIu64 " packets, %" PRIu64 " bytes, first %.6f, last %.6f\n", packets, bytes, first, last);
    else
        printf("0 packets, 0 bytes, first -, last -\n");
    plover_cleanup(trace, packet);
    return 0;
}

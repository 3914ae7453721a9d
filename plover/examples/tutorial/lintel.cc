// lintel: prints the UDP header of every UDP packet of a trace whose eight
// header bytes were captured.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>

#include "plover.h"

static void plover_cleanup(plover_t *trace, plover_packet_t *packet) {
    if (trace) trace_destroy(trace);
    if (packet) trace_destroy_packet(packet);
}

static void per_packet(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t remaining = 0;
    void *transport = trace_get_transport(packet, &proto, &remaining);
    if (!transport || proto != 17 || remaining < 8) return;
    const plover_udp_t *udp = static_cast<const plover_udp_t *>(transport);
    printf("UDP: source=%u dest=%u len=%u checksum=%u\n", ntohs(udp->source), ntohs(udp->dest), ntohs(udp->len),
           ntohs(udp->check));
}

int main(int argc, char *argv[]) {
    if (argc < 2) {
        fprintf(stderr, "Usage: %s inputURI\n", argv[0]);
        return 1;
    }
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        perror("Creating plover packet");
        plover_cleanup(nullptr, nullptr);
        return 1;
    }
    plover_t *trace = trace_create(argv[1]);
    if (!trace) {
        perror("Opening trace file");
        plover_cleanup(nullptr, packet);
        return 1;
    }
    const char *failure = nullptr;
    if (trace_is_err(trace)) {
        failure = "Opening trace file";
    } else if (trace_start(trace) == -1) {
        failure = "Starting trace";
    } else {
        int result;
        while ((result = trace_read_packet(trace, packet)) > 0) per_packet(packet);
        // a negative read is a failure even if the reader forgot to say why
        if (result < 0 || trace_is_err(trace)) failure = "Reading packets";
    }
    if (failure) {
        trace_perror(trace, "%s", failure);
        plover_cleanup(trace, packet);
        return 1;
    }
    plover_cleanup(trace, packet);
    return 0;
}

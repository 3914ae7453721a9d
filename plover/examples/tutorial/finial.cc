// finial: counts the TCP packets of a trace to or from port 80, found
// through the generic transport accessor.
#include <arpa/inet.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plover.h"

static uint64_t count = 0;

static void plover_cleanup(plover_t *trace, plover_packet_t *packet) {
    if (trace) trace_destroy(trace);
    if (packet) trace_destroy_packet(packet);
}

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
    printf("Packet Count = %" PRIu64 "\n", count);
    plover_cleanup(trace, packet);
    return 0;
}

// quoin: counts the MPLS-labelled packets of a trace, those whose link
// header names MPLS unicast (EtherType 0x8847) and carries something behind it.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "plover.h"

static uint64_t count = 0;

static void plover_cleanup(plover_t *trace, plover_packet_t *packet) {
    if (trace) trace_destroy(trace);
    if (packet) trace_destroy_packet(packet);
}

static void per_packet(plover_packet_t *packet) {
    plover_linktype_t linktype;
    uint32_t remaining = 0;
    void *l2 = trace_get_layer2(packet, &linktype, &remaining);
    if (!l2) return;
    uint16_t ethertype = 0;
    void *payload = trace_get_payload_from_layer2(l2, linktype, &ethertype, &remaining);
    if (payload && remaining != 0 && ethertype == 0x8847) count++;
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

// The skeleton the example programs share: open the trace named on the
// command line, read every packet into one reused packet and hand it to the
// program's rule, then let the program print its final line. Every failure
// prints one message and ends with status 1.
#ifndef TUTORIAL_SKELETON_H
#define TUTORIAL_SKELETON_H

#include <cstdio>
#include <cstring>

#include "cli_output.h"
#include "plover.h"

static void plover_cleanup(plover_t *trace, plover_packet_t *packet) {
    if (trace) trace_destroy(trace);
    if (packet) trace_destroy_packet(packet);
}

// final may be null: the program prints nothing at the end.
static int read_tutorial(int argc, char *argv[], void (*per_packet)(plover_packet_t *), void (*final)(void)) {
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
    if (final) final();
    plover_cleanup(trace, packet);
    return 0;
}

// The program's name as it was started, for its messages.
static const char *program_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// What the program printed must also have been written for it to succeed.
static int run_tutorial(int argc, char *argv[], void (*per_packet)(plover_packet_t *), void (*final)(void)) {
    return finish_stdout(program_name(argv[0]), read_tutorial(argc, argv, per_packet, final));
}

#endif

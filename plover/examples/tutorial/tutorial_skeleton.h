// The skeleton the example programs share: open the trace named on the
// command line, read every packet into one reused packet and hand it to the
// program's rule, then let the program print its final line. Every failure
// prints one message and ends with status 1.
//
// Ctrl-C or SIGTERM ends the reading after the packet in hand; the program
// then ends as at the end of the trace, with the status 130 or 143 when that
// cut a file short (a live capture ended so ends with 0).
#ifndef TUTORIAL_SKELETON_H
#define TUTORIAL_SKELETON_H

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli_output.h"
#include "cli_signals.h"
#include "plover.h"

#ifndef TUTORIAL_VERSION
#define TUTORIAL_VERSION "0.0.0"
#endif

struct tutorial_program {
    const char *name;   // for --version and the program's own messages
    const char *help;   // printed by --help
    // false: the four examples' messages, which scripts know as they are
    // ("Opening trace file: ..."); true: each begins with the program's name
    bool named_messages;
    void (*per_packet)(plover_packet_t *);
    void (*final)(void);   // may be null: the program prints nothing at the end
};

static void plover_cleanup(plover_t *trace, plover_packet_t *packet) {
    if (trace) trace_destroy(trace);
    if (packet) trace_destroy_packet(packet);
}

// A failure's label as the program says it.
static std::string failure_label(const tutorial_program &p, const char *label) {
    if (!p.named_messages) return label;
    std::string named = std::string(p.name) + ": " + label;
    named[std::strlen(p.name) + 2] = char(std::tolower((unsigned char)label[0]));
    return named;
}

static int read_tutorial(int argc, char *argv[], const tutorial_program &p) {
    if (argc < 2) {
        fprintf(stderr, "Usage: %s inputURI\n", argv[0]);
        return 1;
    }
    cli::catch_stop_signals(trace_interrupt);
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        perror(failure_label(p, "Creating plover packet").c_str());
        plover_cleanup(nullptr, nullptr);
        return 1;
    }
    plover_t *trace = trace_create(argv[1]);
    if (!trace) {
        perror(failure_label(p, "Opening trace file").c_str());
        plover_cleanup(nullptr, packet);
        return 1;
    }
    const char *failure = nullptr;
    bool stopped = false;
    if (trace_is_err(trace)) {
        failure = "Opening trace file";
    } else if (trace_start(trace) == -1) {
        failure = "Starting trace";
    } else {
        int result;
        while ((result = trace_read_packet(trace, packet)) > 0) {
            p.per_packet(packet);
            if (cli::stop_requested()) break;
        }
        // a negative read is a failure even if the reader forgot to say why
        if (result < 0 || trace_is_err(trace)) failure = "Reading packets";
        stopped = cli::stop_requested();
    }
    if (failure) {
        trace_perror(trace, "%s", failure_label(p, failure).c_str());
        plover_cleanup(trace, packet);
        return 1;
    }
    bool live = trace_get_format_type(trace) == TRACE_FORMAT_PCAP;
    if (p.final) p.final();
    plover_cleanup(trace, packet);
    return stopped ? cli::stopped_status(0, live) : 0;
}

// The program's name as it was started, for its messages.
static const char *program_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// What the program printed must also have been written for it to succeed.
static int run_tutorial(int argc, char *argv[], const tutorial_program &p) {
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        fputs(p.help, stdout);
        return finish_stdout(p.name, 0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        printf("%s %s\n", p.name, TUTORIAL_VERSION);
        return finish_stdout(p.name, 0);
    }
    return finish_stdout(program_name(argv[0]), read_tutorial(argc, argv, p));
}

#endif

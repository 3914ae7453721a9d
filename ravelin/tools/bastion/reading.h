// Reading the traces: opening them, the read loop with its stops (a signal,
// -c, --duration) and the filter of a reader that shares the packets out,
// and the run of one process that reads, names and prints. The loop is a
// template over what takes the packets, so that the call per packet is a
// direct one.
#ifndef BASTION_READING_H
#define BASTION_READING_H

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_signals.h"
#include "filter.h"
#include "output.h"
#include "plover.h"
#include "progress.h"
#include "run.h"

namespace bastion {

// Set by the --duration timer, which start_duration_timer starts: SIGALRM
// after that many seconds.
extern volatile sig_atomic_t duration_over;
void start_duration_timer(double seconds);

// Whether the reading is to stop now (and why, in run.stop).
inline bool stop_reading(Run &run, uint64_t read) {
    if (cli::stop_requested()) {
        run.stop = STOP_SIGNAL;
        run.stop_signal = cli::stop_signal;
    } else if (duration_over) {
        run.stop = STOP_DURATION;
    } else if (run.opt.count && read >= run.opt.count) {
        run.stop = STOP_COUNT;
    }
    return run.stop != STOP_NONE;
}

// trace_create and trace_start, with the program's name before the reason;
// null after saying why.
plover_t *open_trace(const char *uri);

// Reads the traces in order and hands every packet to sink.packet(packet),
// which says 1 to go on, 0 (or false) to stop (*stopped) and -1 when the
// filter of its handle failed on the packet (after saying so). A reader that
// shares the packets out among other processes' handles (-j, a map) filters
// them itself with run.filter first, and counts what it refuses: a refused
// packet reaches no handle, not even as time that passes. sink.flows() gives
// the flows so far for the progress line. Stops early for a signal, -c or
// --duration (run.stop says which). digits: the largest time precision of
// the traces opened. Returns 1 when a trace could not be opened or failed
// part-way, or the filter failed (after saying so), else 0.
template <typename Sink>
int read_traces(Run &run, const std::vector<std::string> &uris, Progress &progress, int *digits, Sink &sink,
                bool *stopped) {
    *stopped = false;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        return 1;
    }
    if (run.opt.duration > 0) start_duration_timer(run.opt.duration);
    int status = 0;
    uint64_t read = 0;
    const size_t count = uris.size();
    for (size_t i = 0; i < count && status == 0 && !*stopped && run.stop == STOP_NONE; i++) {
        plover_t *trace = open_trace(uris[i].c_str());
        if (!trace) {
            status = 1;
            break;
        }
        const bool live = trace_get_format_type(trace) == TRACE_FORMAT_PCAP;
        if (live) {
            run.live_input = true;
            run.prompt = true;   // flow lines as they come, the header first
            std::fflush(stdout);
            if (!run.began && !output_begins(run)) {
                trace_destroy(trace);
                status = 1;
                break;
            }
        }
        run.reading = trace_get_uri(trace);
        run.input = uint32_t(i);
        int precision = trace_get_time_precision(trace);
        if (precision > *digits) *digits = precision;
        uint64_t n = 0;
        int r;
        bool filter_failed = false;
        bool output_failed = false;
        while ((r = trace_read_packet(trace, packet)) > 0) {
            read++;
            if (!run.began && !output_begins(run)) {
                output_failed = true;
                status = 1;
                break;
            }
            int take = 1;
            if (run.filter) {
                std::string why;
                take = run.filter->matches(packet, &why);
                if (take < 0) {
                    std::fprintf(stderr, "bastion: the filter \"%s\" fails on %s: %s\n", run.filter->expression().c_str(),
                                 trace_get_uri(trace), why.c_str());
                    filter_failed = true;
                    status = 1;
                    break;
                }
            }
            if (take) {
                const int fed = sink.packet(packet);
                if (fed < 0) {
                    filter_failed = true;
                    status = 1;
                    break;
                }
                if (fed == 0) {
                    *stopped = true;
                    break;
                }
            } else {
                run.packets_read++;
                run.refused++;
            }
            if (progress.on && (++n & 0xffff) == 0) show_progress(progress, run.packets_read, sink.flows(), trace, false);
            if (stop_reading(run, read)) break;
        }
        // a sink that holds packets back hands them on before the trace goes
        if constexpr (requires { sink.flush(); }) {
            if (!filter_failed && !output_failed && !*stopped && sink.flush() < 0) {
                filter_failed = true;
                status = 1;
            }
        }
        // a live capture ends by a signal or the timer as a trace ends; a
        // stop between two traces leaves the rest unread
        if (r == 0 && run.stop == STOP_NONE && (live || i + 1 < count)) stop_reading(run, read);
        if (run.stop != STOP_NONE) run.stopped_live = live;
        if (r == 0 && !trace_is_err(trace) && !run.began && !output_begins(run)) {
            output_failed = true;
            status = 1;
        }
        if (!*stopped && !filter_failed && !output_failed && (r < 0 || trace_is_err(trace))) {
            // every flow seen so far is still printed
            trace_perror(trace, "bastion: Reading packets");
            status = 1;
        }
        if (progress.on) show_progress(progress, run.packets_read, sink.flows(), trace, true);
        run.reading = nullptr;
        trace_destroy(trace);
    }
    if (progress.on && progress.shown) std::fputc('\n', stderr);
    trace_destroy_packet(packet);
    run.read_failed = status != 0;
    run.failed_at_once = run.read_failed && !run.began;
    return status;
}

// One packet into the run's handle (out of memory ends the program). False
// when the handle's filter cannot be run over the packet, after saying so.
bool name_packet(Run &run, plover_packet_t *packet);

// The flows the run's handle has reported and holds open.
uint64_t flows_seen(const Run &run);

// One process reads, names and prints.
int run_alone(Run &run, Progress &progress);

}  // namespace bastion

#endif

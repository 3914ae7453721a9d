// Reading the traces: opening each, the read loop with the filter and the
// stops, and the run of one process over them.
#include "reading.h"

#include <signal.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_signals.h"
#include "filter.h"
#include "progress.h"
#include "run.h"

namespace bastion {

namespace {

// Set by the --duration timer.
volatile sig_atomic_t duration_over = 0;

extern "C" void on_duration_over(int) {
    duration_over = 1;
    trace_interrupt();   // a live capture waiting for packets ends at once
}

// One shot of the real-time clock: SIGALRM after the duration.
void start_duration_timer(double seconds) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_duration_over;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval t {};
    double whole = std::floor(seconds);
    t.it_value.tv_sec = time_t(whole);
    t.it_value.tv_usec = suseconds_t((seconds - whole) * 1e6);
    if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
    setitimer(ITIMER_REAL, &t, nullptr);
}

// Whether the reading is to stop now (and why, in run.stop).
bool stop_reading(Run &run, uint64_t read) {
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

// trace_open_for_reading, with the program's name before the reason.
plover_t *open_trace(const char *uri) {
    plover_t *trace = trace_create(uri);
    if (trace_is_err(trace)) {
        trace_perror(trace, "bastion: Opening trace file");
        trace_destroy(trace);
        return nullptr;
    }
    if (trace_start(trace) == -1) {
        trace_perror(trace, "bastion: Starting trace");
        trace_destroy(trace);
        return nullptr;
    }
    return trace;
}

}  // namespace

int read_traces(Run &run, const std::vector<std::string> &uris, Progress &progress, int *digits, PacketSink &sink,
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
        }
        int precision = trace_get_time_precision(trace);
        if (precision > *digits) *digits = precision;
        uint64_t n = 0;
        int r;
        bool filter_failed = false;
        while ((r = trace_read_packet(trace, packet)) > 0) {
            read++;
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
                if (!sink.packet(packet)) {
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
        // a live capture ends by a signal or the timer as a trace ends; a
        // stop between two traces leaves the rest unread
        if (r == 0 && run.stop == STOP_NONE && (live || i + 1 < count)) stop_reading(run, read);
        if (run.stop != STOP_NONE) run.stopped_live = live;
        if (!*stopped && !filter_failed && (r < 0 || trace_is_err(trace))) {
            // every flow seen so far is still printed
            trace_perror(trace, "bastion: Reading packets");
            status = 1;
        }
        if (progress.on) show_progress(progress, run.packets_read, sink.flows(), trace, true);
        trace_destroy(trace);
    }
    if (progress.on && progress.shown) std::fputc('\n', stderr);
    trace_destroy_packet(packet);
    run.read_failed = status != 0;
    return status;
}

void name_packet(Run &run, plover_packet_t *packet) {
    if (rvl_flows_packet(run.flows, packet) < 0) {
        // no filter in the handle: only memory can fail it
        std::fprintf(stderr, "bastion: out of memory\n");
        std::exit(1);
    }
}

uint64_t flows_seen(const Run &run) {
    rvl_flows_counts_t c;
    rvl_flows_get_counts(run.flows, &c);
    return c.flows_reported + c.flows_open;
}

int run_alone(Run &run, Progress &progress) {
    struct Alone : PacketSink {
        Run &run;
        explicit Alone(Run &r) : run(r) {}
        bool packet(plover_packet_t *packet) override {
            run.packets_read++;
            name_packet(run, packet);
            return true;
        }
        uint64_t flows() override { return flows_seen(run); }
    } alone(run);
    bool stopped;
    int status = read_traces(run, run.opt.uris, progress, &run.time_digits, alone, &stopped);
    rvl_flows_finish(run.flows);
    add_flow_counts(run, false);
    if (!finish_summary(run)) status = 1;
    return status;
}

}  // namespace bastion

// Reading the traces: opening each, the read loop with its stops, and the
// run of one process over them.
#include "reading.h"

#include <signal.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "progress.h"
#include "run.h"

namespace bastion {

volatile sig_atomic_t duration_over = 0;

namespace {

extern "C" void on_duration_over(int) {
    duration_over = 1;
    trace_interrupt();   // a live capture waiting for packets ends at once
}

}  // namespace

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

namespace {

// After the handle failed on a packet: the filter's failure is said and
// gives true; anything else is memory, which ends the program.
bool name_failed(Run &run) {
    const std::string error = rvl_flows_error(run.flows);
    const std::string failed = "the filter \"" + run.opt.filter + "\" fails: ";
    if (!run.opt.has_filter || error.compare(0, failed.size(), failed) != 0) {
        std::fprintf(stderr, "bastion: out of memory\n");
        std::exit(1);
    }
    std::fprintf(stderr, "bastion: the filter \"%s\" fails on %s: %s\n", run.opt.filter.c_str(),
                 run.reading ? run.reading : "the trace", error.c_str() + failed.size());
    return true;
}

}  // namespace

bool name_packet(Run &run, plover_packet_t *packet) {
    if (rvl_flows_packet(run.flows, packet) >= 0) return true;
    return !name_failed(run);
}

uint64_t flows_seen(const Run &run) {
    rvl_flows_counts_t c;
    rvl_flows_get_counts(run.flows, &c);
    return c.flows_reported + c.flows_open;
}

// packets handed to the handle at once by one process
constexpr size_t kGroup = 32;
// and from how many open flows on (the handle looks ahead from as many)
constexpr uint64_t kManyFlows = uint64_t(1) << 16;

int run_alone(Run &run, Progress &progress) {
    // Packets of a trace file go to the handle in groups, which lets it fetch
    // their flows from memory together; each is copied out of the reader's
    // buffer, which the next read may move. A live capture and a filter go
    // one by one: lines come as the packets do.
    struct Alone {
        Run &run;
        bool group = false;
        plover_packet_t *held[kGroup] = {};
        size_t count = 0;
        uint64_t seen = 0;
        bool many = false;   // flows open enough for groups to pay
        explicit Alone(Run &r) : run(r) {
            group = !run.opt.has_filter;
            for (size_t i = 0; group && i < kGroup; i++) group = (held[i] = trace_create_packet()) != nullptr;
        }
        ~Alone() {
            for (plover_packet_t *p : held)
                if (p) trace_destroy_packet(p);
        }
        // the packet the filter fails on is not counted as read
        int packet(plover_packet_t *packet) {
            // with few flows open they stay in the cache: no copies then
            if ((++seen & 0xffff) == 0 && group) {
                rvl_flows_counts_t c;
                rvl_flows_get_counts(run.flows, &c);
                many = c.flows_open >= kManyFlows;
            }
            if (!many && count && flush() < 0) return -1;
            if (!group || !many || run.live_input) {
                rvl_flows_set_input(run.flows, run.input);
                if (!name_packet(run, packet)) return -1;
                run.packets_read++;
                return 1;
            }
            plover_linktype_t linktype;
            uint32_t caplen = 0;
            const void *frame = trace_get_packet_buffer(packet, &linktype, &caplen);
            trace_construct_captured_packet(held[count], linktype, frame, caplen,
                                            uint32_t(trace_get_wire_length(packet)), trace_get_timespec(packet),
                                            trace_get_direction(packet));
            return ++count == kGroup ? flush() : 1;
        }
        int flush() {
            if (!count) return 1;
            rvl_flows_set_input(run.flows, run.input);
            size_t fed = 0;
            const int r = rvl_flows_packets(run.flows, held, count, &fed);
            run.packets_read += fed;
            count = 0;
            if (r == 0) return 1;
            // as name_packet says it for one packet
            return name_failed(run) ? -1 : 1;
        }
        uint64_t flows() { return flows_seen(run); }
    } alone(run);
    bool stopped;
    int status = read_traces(run, run.opt.uris, progress, &run.time_digits, alone, &stopped);
    if (run.stop != STOP_NONE)
        rvl_flows_stop(run.flows);
    else
        rvl_flows_finish(run.flows);
    add_flow_counts(run, false);
    if (!finish_summary(run)) status = 1;
    return status;
}

}  // namespace bastion

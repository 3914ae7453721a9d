// The stages of a cluster run (bastion-cluster drives them): the map of one
// trace into partitions, the reduce that names one partition's flows, and
// the merge that prints them all as one process would (cluster.cc keeps
// their file formats).
#include "stages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_signals.h"
#include "cluster.h"
#include "progress.h"
#include "ravelin_flows.h"
#include "reading.h"
#include "run.h"
#include "summary.h"
#include "tessel.h"
#include "workers.h"

namespace bastion {

namespace {

const char *signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

// A map writes a file per partition at once and a merge reads one: the soft
// limit of open files (often 1,024) is raised to the hard one, and a run that
// would still exceed it is refused before anything is written. spare: the
// standard streams, the trace and what reading it may open, the clock.
bool enough_open_files(unsigned partitions) {
    const rlim_t spare = 32;
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return true;   // then opening says it
    if (lim.rlim_cur != lim.rlim_max) {
        struct rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    if (lim.rlim_cur == RLIM_INFINITY || rlim_t(partitions) + spare <= lim.rlim_cur) return true;
    std::fprintf(stderr, "bastion: %u partitions need %llu open files, above the limit of %llu (ulimit -Hn)\n",
                 partitions, (unsigned long long)(partitions + spare), (unsigned long long)lim.rlim_cur);
    return false;
}

// A merge writes standard output as it goes, and may wait long on a reduced
// file or on the reader of its output: a signal ends it at once, saying so.
extern "C" void on_merge_stopped(int sig) {
    static const char interrupted[] = "bastion: the merge was stopped by SIGINT: its output is not whole\n";
    static const char terminated[] = "bastion: the merge was stopped by SIGTERM: its output is not whole\n";
    if (sig == SIGINT)
        (void)!write(STDERR_FILENO, interrupted, sizeof interrupted - 1);
    else
        (void)!write(STDERR_FILENO, terminated, sizeof terminated - 1);
    _exit(128 + sig);
}

}  // namespace

// The map of one trace: every packet the filter lets through goes to the
// partition that owns its flow, with its index; the clock file has every
// index at which the trace's clock moves forward. The summary is written
// last, also when the trace fails part-way (after saying so, as bastion
// always does): the reduces then use the packets up to the failure.
int run_map(Run &run) {
    const std::string &folder = run.opt.map_to;
    const unsigned parts = run.opt.partitions;
    if (!enough_open_files(parts)) return 1;
    const bool made = mkdir(folder.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
        std::fprintf(stderr, "bastion: cannot make the map folder %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<FactWriter> facts(parts);
    ClockWriter clock;
    auto cannot_write = [&](const std::string &path) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    };
    for (unsigned k = 0; k < parts; k++)
        if (!facts[k].open(part_file(folder, k))) return cannot_write(part_file(folder, k));
    if (!clock.open(clock_file(folder))) return cannot_write(clock_file(folder));

    struct Map {
        std::vector<FactWriter> &facts;
        ClockWriter &clock_file;
        unsigned parts;
        uint64_t index = 0;
        double clock = 0;   // the flow manager's clock, which starts at 0
        Map(std::vector<FactWriter> &f, ClockWriter &c, unsigned p) : facts(f), clock_file(c), parts(p) {}
        bool packet(plover_packet_t *packet) {
            const rvl_flows_share_t sh = rvl_flows_packet_share(packet, parts);
            const struct timespec ts = trace_get_timespec(packet);
            facts[sh.owner].put(index, ts, uint32_t(trace_get_wire_length(packet)), int32_t(sh.linktype),
                                int8_t(trace_get_direction(packet)), sh.frame, sh.need);
            if (tsl_clock_advance(&this->clock, tsl_seconds(ts))) clock_file.put(index, ts);
            index++;
            return true;
        }
        uint64_t flows() { return 0; }
    } map(facts, clock, parts);
    Progress quiet;
    int digits = 0;
    bool stopped;
    int status = read_traces(run, run.opt.uris, quiet, &digits, map, &stopped);
    for (unsigned k = 0; k < parts; k++)
        if (!facts[k].close()) return cannot_write(part_file(folder, k));
    if (!clock.close()) return cannot_write(clock_file(folder));
    // a map stopped by a signal is no map: it leaves no summary, and takes
    // back what it wrote (a live capture ends that way, whole)
    if (run.stop == STOP_SIGNAL && !run.stopped_live) {
        for (unsigned k = 0; k < parts; k++) unlink(part_file(folder, k).c_str());
        unlink(clock_file(folder).c_str());
        if (made) rmdir(folder.c_str());
        std::fprintf(stderr, "bastion: the map of %s was stopped by %s: it is not whole\n", run.opt.uris[0].c_str(),
                     signal_name(run.stop_signal));
        return 128 + run.stop_signal;
    }
    if (run.stop != STOP_NONE && run.stop != STOP_SIGNAL) return status ? status : 1;
    MapSummary summary;
    summary.packets = map.index;
    summary.refused = run.refused;
    summary.digits = digits;
    summary.failed = status != 0;
    if (!write_map_summary(folder, summary)) return cannot_write(map_summary_file(folder));
    return status;
}

// The reduce of one partition: its packets of every trace in order, into the
// flow-naming handle as in one process, each with its index among all the
// traces' packets; at each index where the clock moves forward on a packet
// it does not hold, the handle's clock moves there too, so that its flows
// expire as they would in one process. Every flow line goes out with its
// order key, as a worker of -j sends it; the counts follow.
int run_reduce(Run &run) {
    const std::vector<std::string> &folders = run.opt.uris;
    const size_t count = folders.size();
    const unsigned me = unsigned(run.opt.partition);
    const std::string &out = run.opt.reduce_to;
    const std::string tmp = out + ".part";
    // a signal stops the reduce at its next packet; it leaves no file
    cli::catch_stop_signals(nullptr);
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return 1;
    }
    LineWriter lines(fd);
    run.lines = &lines;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        return 1;
    }
    auto damaged = [&](const std::string &path) {
        std::fprintf(stderr, "bastion: %s is not a whole map file\n", path.c_str());
        close(fd);
        unlink(tmp.c_str());
        trace_destroy_packet(packet);
        return 1;
    };
    auto stopped = [&]() {
        const int sig = cli::stop_signal;
        std::fprintf(stderr, "bastion: the reduce of partition %u was stopped by %s: it is not whole\n", me,
                     signal_name(sig));
        close(fd);
        unlink(tmp.c_str());
        trace_destroy_packet(packet);
        return 128 + sig;
    };
    uint64_t offset = 0;   // the index of the trace's first packet among all
    double latest = 0;     // the clock the traces before reached
    uint64_t refused = 0;
    bool failed = false;
    uint64_t marked = 0;
    uint64_t tick = 0;     // the index of the packet or clock point in hand
    for (size_t i = 0; i < count && !failed; i++) {
        const std::string folder = folders[i];
        MapSummary summary;
        if (!read_map_summary(folder, &summary)) return damaged(map_summary_file(folder));
        if (summary.digits > run.time_digits) run.time_digits = summary.digits;
        FactReader facts;
        ClockReader clock;
        const std::string part = part_file(folder, me);
        if (!facts.open(part)) return damaged(part);
        if (!clock.open(clock_file(folder))) return damaged(clock_file(folder));
        Fact fact;
        uint64_t tick_index = 0;
        struct timespec tick_ts {};
        int has_fact = facts.next(&fact);
        int has_tick = clock.next(&tick_index, &tick_ts);
        while (has_fact > 0 || has_tick > 0) {
            if (cli::stop_requested()) return stopped();
            if (has_fact > 0 && (has_tick <= 0 || fact.index <= tick_index)) {
                tick = offset + fact.index;
                trace_construct_captured_packet(packet, plover_linktype_t(fact.linktype), fact.frame, fact.caplen,
                                                fact.wire, fact.ts, plover_direction_t(fact.direction));
                rvl_flows_set_index(run.flows, tick);
                name_packet(run, packet);
                tsl_clock_advance(&latest, tsl_seconds(fact.ts));
                // the clock moved on this very packet: already done
                if (has_tick > 0 && tick_index == fact.index) has_tick = clock.next(&tick_index, &tick_ts);
                has_fact = facts.next(&fact);
            } else {
                if (tsl_clock_advance(&latest, tsl_seconds(tick_ts))) {
                    tick = offset + tick_index;
                    rvl_flows_set_index(run.flows, tick);
                    rvl_flows_advance(run.flows, tick_ts);
                }
                has_tick = clock.next(&tick_index, &tick_ts);
            }
            if (tick - marked >= 4096) {
                marked = tick;
                lines.watermark(tick);
                if (!lines.flush()) break;
            }
        }
        if (cli::stop_requested()) return stopped();
        if (has_fact < 0) return damaged(part);
        if (has_tick < 0) return damaged(clock_file(folder));
        offset += summary.packets;
        refused += summary.refused;
        // the traces after one that failed are not read
        failed = summary.failed;
    }
    trace_destroy_packet(packet);
    rvl_flows_finish(run.flows);
    add_flow_counts(run, true);
    if (me == 0) {
        // the reading's counts, once
        run.refused = refused;
        run.packets_read += refused;
        run.read_failed = failed;
    }
    lines.summary(summary_text(run));
    if (!lines.flush() || close(fd) != 0 || rename(tmp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }
    return 0;
}

// The merge: the partitions' flow lines in the order of one process, then
// the summed summary. A trace that failed fails the run, as in one process
// (the map said why).
int run_merge(Run &run) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_merge_stopped;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // as every stage: a signal ignored by whoever started us stays ignored
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    if (!enough_open_files(run.opt.partitions)) return 1;
    std::vector<int> fds;
    for (unsigned k = 0; k < run.opt.partitions; k++) {
        const std::string path = reduced_file(run.opt.merge, k);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "bastion: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            for (int f : fds) close(f);
            return 1;
        }
        fds.push_back(fd);
    }
    std::vector<std::string> summaries;
    bool ok = merge_lines(fds, stdout, run.prompt, &summaries);
    int err = errno;
    for (int f : fds) close(f);
    if (!ok) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(err));
        return 1;
    }
    if (summaries.size() != fds.size()) {
        std::fprintf(stderr, "bastion: the reduced files in %s are not whole\n", run.opt.merge.c_str());
        return 1;
    }
    for (const std::string &s : summaries) add_summary(run, s);
    if (!finish_summary(run)) return 1;
    return run.read_failed ? 1 : 0;
}

}  // namespace bastion

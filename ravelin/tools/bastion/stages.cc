// The stages of a cluster run (bastion-cluster drives them): the map of one
// trace into partitions, the reduce that names one partition's flows, and
// the merge that prints them all as one process would (map_files.cc keeps
// the map's files, workers.cc the format of the flow lines).
#include "stages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_signals.h"
#include "filter.h"
#include "ipfix.h"
#include "map_files.h"
#include "progress.h"
#include "ravelin_flows.h"
#include "reading.h"
#include "run.h"
#include "summary.h"
#include "tessel.h"
#include "whole_file.h"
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
// The IPFIX file the merge writes is not left behind under its temporary name.
const char *merge_ipfix_temp = nullptr;

extern "C" void on_merge_stopped(int sig) {
    if (merge_ipfix_temp) unlink(merge_ipfix_temp);
    static const char interrupted[] = "bastion: the merge was stopped by SIGINT: its output is not whole\n";
    static const char terminated[] = "bastion: the merge was stopped by SIGTERM: its output is not whole\n";
    if (sig == SIGINT)
        (void)!write(STDERR_FILENO, interrupted, sizeof interrupted - 1);
    else
        (void)!write(STDERR_FILENO, terminated, sizeof terminated - 1);
    _exit(128 + sig);
}


// What a map does with each packet: it goes to the partition that owns its
// flow, with its index; the clock file has every index at which the clock
// (the latest time since the reading began) moves forward.
struct Map {
    std::vector<PacketFileWriter> &facts;
    ClockFileWriter &clock_file;
    unsigned parts;
    uint64_t index = 0;
    double clock = 0;   // the flow manager's clock, which starts at 0
    Map(std::vector<PacketFileWriter> &f, ClockFileWriter &c, unsigned p) : facts(f), clock_file(c), parts(p) {}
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
};

// The map of one range of the trace: its packets numbered from the range's
// first, its clock from 0, as a reader of -j reads a range. *report says
// where the range began and ended, for the driver's check that it begins
// where the range before it ended.
int map_range(Run &run, Map &map, int *digits, trace_range_report_t *report) {
    const Options &opt = run.opt;
    const char *uri = opt.uris[0].c_str();
    const trace_range_t range = {opt.map_range[0], opt.map_range[1], opt.map_range[2], opt.map_range[3]};
    plover_range_t *rr = trace_range_open(uri, &range, opt.map_from, opt.map_walk);
    plover_packet_t *packet = rr ? trace_create_packet() : nullptr;
    if (!packet) {
        std::fprintf(stderr, "bastion: out of memory\n");
        trace_range_close(rr);
        return 1;
    }
    if (plover_t *t = trace_range_get_trace(rr)) *digits = trace_get_time_precision(t);
    if (*digits < 0) *digits = 0;
    int got = 0;
    bool filter_failed = false;
    while (!trace_range_is_err(rr)) {
        if (cli::stop_requested()) {
            run.stop = STOP_SIGNAL;
            run.stop_signal = cli::stop_signal;
            break;
        }
        if ((got = trace_range_read_packet(rr, packet)) <= 0) break;
        if (run.filter) {
            std::string why;
            const int take = run.filter->matches(packet, &why);
            if (take < 0) {
                std::fprintf(stderr, "bastion: the filter \"%s\" fails on %s: %s\n", run.filter->expression().c_str(),
                             uri, why.c_str());
                filter_failed = true;
                break;
            }
            if (take == 0) {
                run.packets_read++;
                run.refused++;
                continue;
            }
        }
        map.packet(packet);
    }
    *report = *trace_range_get_report(rr);
    if (trace_range_is_err(rr) || got < 0) report->failed = true;
    if (report->failed && !filter_failed && run.stop == STOP_NONE) trace_range_perror(rr, "bastion: Reading packets");
    if (filter_failed) report->failed = true;
    trace_range_close(rr);
    trace_destroy_packet(packet);
    return report->failed ? 1 : 0;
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
    auto cannot_write = [&](const std::string &path) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    };
    // the summary of an earlier map of this folder goes first: a map that is
    // interrupted leaves none
    if (unlink(map_summary_file(folder).c_str()) != 0 && errno != ENOENT)
        return cannot_write(map_summary_file(folder));
    const TraceIdentity trace = trace_identity(run.opt.uris[0]);
    std::vector<PacketFileWriter> facts(parts);
    ClockFileWriter clock;
    for (unsigned k = 0; k < parts; k++)
        if (!facts[k].open(part_file(folder, k), k, parts, trace)) return cannot_write(part_file(folder, k));
    if (!clock.open(clock_file(folder), parts, trace)) return cannot_write(clock_file(folder));

    Map map(facts, clock, parts);
    int digits = 0;
    trace_range_report_t report{};
    int status;
    if (run.opt.has_map_range) {
        status = map_range(run, map, &digits, &report);
    } else {
        Progress quiet;
        bool stopped;
        status = read_traces(run, run.opt.uris, quiet, &digits, map, &stopped);
    }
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
    summary.range_start = run.opt.has_map_range ? uint64_t(run.opt.map_range[0]) : 0;
    summary.trace = trace;
    summary.clock = clock.check();
    for (unsigned k = 0; k < parts; k++) summary.parts.push_back(facts[k].check());
    if (!write_map_summary(folder, summary)) return cannot_write(map_summary_file(folder));
    // what the driver of a cluster run needs to know of the map: its files
    // (by their names in the folder) and what the reading came to
    std::string said = "{\"summary\": \"summary\", \"clock\": \"clock\", \"parts\": [";
    for (unsigned k = 0; k < parts; k++) {
        const std::string name = part_file("", k).substr(1);
        said += (k ? ", \"" : "\"") + name + "\"";
    }
    char counts[256];
    std::snprintf(counts, sizeof counts, "], \"packets\": %llu, \"refused\": %llu, \"failed\": %s}\n",
                  (unsigned long long)summary.packets, (unsigned long long)summary.refused,
                  summary.failed ? "true" : "false");
    said += counts;
    // a range also says where it began and ended, and how
    if (run.opt.has_map_range) {
        said.pop_back();
        said.pop_back();
        std::snprintf(counts, sizeof counts,
                      ", \"first\": %lld, \"end\": %lld, \"proven\": %s, \"walked\": %s, \"met_section\": %s}\n",
                      (long long)report.first, (long long)report.end, report.proven ? "true" : "false",
                      report.walked ? "true" : "false", report.met_section ? "true" : "false");
        said += counts;
    }
    if (std::fputs(said.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

// The ranges of the one trace given, for --split-size, each a line that
// --map-range takes back.
int run_plan_ranges(Run &run) {
    const std::string &uri = run.opt.uris[0];
    trace_range_t *ranges = nullptr;
    const int64_t n = trace_plan_ranges(uri.c_str(), run.opt.split_size, &ranges);
    if (n < 0) {
        std::fprintf(stderr, "bastion: cannot plan the ranges of %s: %s\n", uri.c_str(), std::strerror(errno));
        free(ranges);
        return 1;
    }
    for (int64_t k = 0; k < n; k++)
        std::printf("%lld:%lld:%lld:%lld\n", (long long)ranges[k].start, (long long)ranges[k].end,
                    (long long)ranges[k].compressed_offset, (long long)ranges[k].frame_start);
    free(ranges);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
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
    // a signal stops the reduce at its next packet; it leaves no file
    cli::catch_stop_signals(nullptr);
    std::string tmp;
    int fd = cli::whole_file_begin(out, &tmp);
    if (fd < 0) {
        std::fprintf(stderr, "bastion: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    // every map is checked before a packet is read: its summary says what
    // its files must be
    const unsigned parts = run.opt.partitions;
    std::vector<MapSummary> summaries(count);
    std::vector<TraceIdentity> traces;
    size_t used = 0;
    for (; used < count; used++) {
        std::string why;
        if (!read_map_summary(folders[used], parts, &summaries[used], &why)) {
            std::fprintf(stderr, "bastion: %s\n", why.c_str());
            close(fd);
            unlink(tmp.c_str());
            return 1;
        }
        // a map of a range after the trace's first continues the map of
        // the range before it, of the same trace
        const MapSummary &m = summaries[used];
        if (m.range_start > 0) {
            if (used == 0 || summaries[used - 1].trace != m.trace ||
                summaries[used - 1].range_start >= m.range_start) {
                std::fprintf(stderr, "bastion: %s: its range of %s does not follow the map before it\n",
                             folders[used].c_str(), m.trace.name.c_str());
                close(fd);
                unlink(tmp.c_str());
                return 1;
            }
        } else {
            traces.push_back(m.trace);
        }
        // the traces after one that failed are not read
        if (summaries[used].failed) {
            used++;
            break;
        }
    }
    LineWriter lines(fd);
    lines.begin(me, parts, identities_bytes(traces));
    run.lines = &lines;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        return 1;
    }
    auto damaged = [&](const std::string &path, const std::string &why) {
        std::fprintf(stderr, "bastion: %s: %s\n", path.c_str(), why.c_str());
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
    uint32_t input = 0;    // traces begun
    uint64_t offset = 0;   // the index of the map's first packet among all
    double latest = 0;     // the clock the traces before reached
    uint64_t refused = 0;
    bool failed = false;
    uint64_t marked = 0;
    uint64_t tick = 0;     // the index of the packet or clock point in hand
    for (size_t i = 0; i < used; i++) {
        const std::string folder = folders[i];
        const MapSummary &summary = summaries[i];
        if (summary.digits > run.time_digits) run.time_digits = summary.digits;
        PacketFileReader facts;
        ClockFileReader clock;
        const std::string part = part_file(folder, me);
        if (!facts.open(part, me, parts, summary.trace, summary.parts[me], summary.packets))
            return damaged(part, facts.why());
        if (!clock.open(clock_file(folder), parts, summary.trace, summary.clock, summary.packets))
            return damaged(clock_file(folder), clock.why());
        // the ranges of a trace, counted whole, before the next range's first
        if (summary.range_start == 0) input++;
        rvl_flows_set_input(run.flows, input - 1);
        MappedPacket fact;
        uint64_t tick_index = 0;
        struct timespec tick_ts {};
        int has_fact = facts.next(&fact);
        int has_tick = clock.next(&tick_index, &tick_ts);
        // A point before the first time a flow may end only moves the
        // clock on: of a run of them only the latest is handed on, before
        // the next packet or at the trace's end (as a worker of -j does).
        bool held = false;
        uint64_t held_index = 0;
        struct timespec held_ts {};
        auto hand_on_held = [&]() {
            if (!held) return;
            held = false;
            tick = offset + held_index;
            rvl_flows_set_index(run.flows, tick);
            rvl_flows_advance(run.flows, held_ts);
        };
        while (has_fact > 0 || has_tick > 0) {
            if (cli::stop_requested()) return stopped();
            if (has_fact > 0 && (has_tick <= 0 || fact.index <= tick_index)) {
                hand_on_held();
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
                    if (latest < tsl_next_due()) {
                        held = true;
                        held_index = tick_index;
                        held_ts = tick_ts;
                    } else {
                        held = false;
                        tick = offset + tick_index;
                        rvl_flows_set_index(run.flows, tick);
                        rvl_flows_advance(run.flows, tick_ts);
                    }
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
        hand_on_held();
        if (has_fact < 0) return damaged(part, facts.why());
        if (has_tick < 0) return damaged(clock_file(folder), clock.why());
        if (__builtin_add_overflow(offset, summary.packets, &offset))
            return damaged(map_summary_file(folder), "the traces' counts overflow");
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
    lines.end();
    const bool written = lines.flush();
    if (close(fd) != 0 || !written) {
        cli::whole_file_abandon(tmp);
    } else if (cli::whole_file_finish(tmp, out)) {
        return 0;
    }
    std::fprintf(stderr, "bastion: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
}

namespace {

// The merge (run_merge), but for a file of IPFIX records it leaves when it
// fails before its end.
int merge_partitions(Run &run) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    merge_ipfix_temp = ipfix_temp_name(run);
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
    bool regular = true;
    auto close_all = [&]() {
        for (int f : fds) close(f);
    };
    for (unsigned k = 0; k < run.opt.partitions; k++) {
        const std::string path = reduced_file(run.opt.merge, k);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "bastion: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            close_all();
            return 1;
        }
        fds.push_back(fd);
        struct stat st;
        if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
            std::fprintf(stderr, "bastion: %s: it is not a regular file\n", path.c_str());
            close_all();
            return 1;
        }
        if (!S_ISREG(st.st_mode)) regular = false;
    }
    // the traces each reduce read must be the traces given, in order: all of
    // them, or those up to one that failed
    struct Given {
        std::vector<TraceIdentity> traces;
        size_t read = 0;
    } given;
    for (const std::string &uri : run.opt.uris) given.traces.push_back(trace_identity(uri));
    auto accept = [](const std::string &bytes, void *arg) {
        Given &g = *static_cast<Given *>(arg);
        std::vector<TraceIdentity> ids;
        if (!identities_from(bytes, &ids) || ids.empty() || ids.size() > g.traces.size()) return false;
        for (size_t i = 0; i < ids.size(); i++)
            if (ids[i] != g.traces[i]) return false;
        g.read = ids.size();
        return true;
    };
    auto refused = [&](const MergeInput &in) {
        if (in.cut)
            std::fprintf(stderr, "bastion: the reduced files in %s are not whole\n", run.opt.merge.c_str());
        else
            std::fprintf(stderr, "bastion: %s: %s\n", reduced_file(run.opt.merge, unsigned(in.source)).c_str(),
                         in.damage.c_str());
        close_all();
        return 1;
    };
    // files are checked whole before a line is written (a pipe, as it comes)
    if (regular) {
        MergeInput check;
        MergeRecords records;
        const bool exports = ipfix_merge_records(run, &records);
        if (!merge_lines(fds, nullptr, false, &check, accept, &given, exports ? &records : nullptr)) {
            std::fprintf(stderr, "bastion: cannot read %s: %s\n", run.opt.merge.c_str(), std::strerror(errno));
            close_all();
            return 1;
        }
        if (!check.damage.empty()) return refused(check);
        for (int f : fds) lseek(f, 0, SEEK_SET);
    }
    MergeInput in;
    MergeRecords records;
    const bool exports = ipfix_merge_records(run, &records);
    bool ok = merge_lines(fds, stdout, run.prompt, &in, accept, &given, exports ? &records : nullptr);
    int err = errno;
    if (!ok) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(err));
        close_all();
        return 1;
    }
    if (!in.damage.empty()) return refused(in);
    close_all();
    bool whole = in.summaries.size() == fds.size();
    for (size_t i = 0; whole && i < in.summaries.size(); i++) whole = add_summary(run, in.summaries[i]);
    if (!whole) {
        std::fprintf(stderr, "bastion: the reduced files in %s are not whole\n", run.opt.merge.c_str());
        return 1;
    }
    // fewer traces than given only when the last of them failed
    if (given.read < given.traces.size() && !run.read_failed) {
        std::fprintf(stderr, "bastion: the reduced files in %s were made of %zu of the %zu traces given\n",
                     run.opt.merge.c_str(), given.read, given.traces.size());
        return 1;
    }
    if (!finish_summary(run)) return 1;
    return run.read_failed ? 1 : 0;
}

}  // namespace

// The merge: the partitions' flow lines in the order of one process, then
// the summed summary. A trace that failed fails the run, as in one process
// (the map said why). With --ipfix the records beside the lines go to the
// exporter as the lines go out.
int run_merge(Run &run) {
    const int status = merge_partitions(run);
    ipfix_abandon(run);   // closed already when the merge came to its end
    return status;
}

}  // namespace bastion

// bastion -j N: the reader, which reads and decodes every packet and hands
// it to the worker process that owns its flow; the workers, each with its own
// flow-naming handle; and the merging process, which prints their lines in
// the order of one process (workers.cc keeps the shared-memory feed and the
// line merge).
#include "jobs.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli_output.h"
#include "ipfix.h"
#include "progress.h"
#include "ranges.h"
#include "reading.h"
#include "run.h"
#include "summary.h"
#include "workers.h"

namespace bastion {

namespace {

// A worker: every packet it owns goes into its flow-naming handle; the
// others only move the trace's clock on, so that its flows end at the same
// packet as in one process. The handle's index counts both, so every flow
// line carries the key that puts it among all workers' lines.
[[noreturn]] void worker_main(Run &run, PacketFeed *feed, unsigned me, int fd) {
    LineWriter lines(fd);
    lines.begin(me, run.opt.jobs, std::string());
    run.lines = &lines;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        _exit(1);
    }
    PacketFeed::Info info;
    int r;
    bool prompt = false;
    for (uint64_t index = 0; (r = feed->next(me, packet, &info)) > 0; index++) {
        run.time_digits = info.digits;
        if (info.prompt && !prompt) {
            prompt = true;
            lines.prompt();
        }
        if (info.own) {
            rvl_flows_set_input(run.flows, info.input);
            name_packet(run, packet);
        }
        else
            rvl_flows_advance(run.flows, info.ts);
        // a live capture's lines go on when the worker has caught up
        if ((index & 4095) == 4095 || (info.prompt && feed->drained())) {
            lines.watermark(index);
            if (!lines.flush()) _exit(1);
            feed->set_flows(me, flows_seen(run));
        }
    }
    if (r < 0) _exit(1);   // the reader is gone
    run.time_digits = info.digits;
    if (info.end.stop)
        rvl_flows_stop(run.flows);
    else
        rvl_flows_finish(run.flows);
    add_flow_counts(run, true);
    if (me == 0) {
        // the reader's counts, once
        run.refused = info.end.refused;
        run.packets_read += info.end.refused;
        run.stop = Stop(info.end.stop);
        run.stop_signal = info.end.signal;
        run.read_failed = info.end.failed;
        run.failed_at_once = info.end.failed_at_once;
    }
    lines.summary(summary_text(run));
    lines.end();
    _exit(lines.flush() ? 0 : 1);
}

}  // namespace

// The merging process: the workers' lines in order, then the summary.
[[noreturn]] void merger_main(Run &run, const std::vector<int> &fds) {
    MergeInput in;
    // the exporter, opened before the fork, has the workers' records in
    // the order of the lines
    MergeRecords records;
    const bool exports = ipfix_merge_records(run, &records);
    bool ok = merge_lines(fds, stdout, run.prompt, &in, nullptr, nullptr, exports ? &records : nullptr);
    bool whole = in.damage.empty() && in.summaries.size() == fds.size();
    for (size_t i = 0; ok && whole && i < in.summaries.size(); i++) whole = add_summary(run, in.summaries[i]);
    if (ok && whole && !finish_summary(run)) whole = false;
    if (!whole) ipfix_abandon(run);
    if (!ok) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
        _exit(1);
    }
    // without every worker's counts there is no true summary; the reader
    // says what went wrong
    _exit(finish_stdout("bastion", whole ? 0 : 1));
}

// Reaps the children that have ended; false once any has.
bool children_running(void *arg) {
    Children &c = *static_cast<Children *>(arg);
    bool all = true;
    for (size_t i = 0; i < c.pids.size(); i++) {
        if (c.status[i] < 0) {
            int st;
            if (waitpid(c.pids[i], &st, WNOHANG) == c.pids[i]) c.status[i] = st;
        }
        if (c.status[i] >= 0) all = false;
    }
    return all;
}

bool parent_running(void *arg) { return getppid() == *static_cast<pid_t *>(arg); }

namespace {

// Starts a worker process for each job, each reading the feed and writing
// its lines into a pipe, and the merging process that reads those pipes;
// false, having said why, when one could not be started (those that were
// are in kids).
bool start_children(Run &run, PacketFeed *feed, Children &kids) {
    const unsigned jobs = run.opt.jobs;
    const pid_t reader = getpid();
    std::vector<int> reads, writes;
    for (unsigned w = 0; w < jobs; w++) {
        int p[2];
        if (pipe(p) != 0) {
            std::perror("bastion: a pipe to a worker process");
            for (int fd : reads) close(fd);
            for (int fd : writes) close(fd);
            return false;
        }
        reads.push_back(p[0]);
        writes.push_back(p[1]);
    }
    auto start = [&](auto body) { return start_child(kids, reader, false, body); };
    bool started = true;
    for (unsigned w = 0; w < jobs && started; w++) {
        started = start([&] {
            for (int fd : reads) close(fd);
            for (unsigned k = 0; k < jobs; k++)
                if (k != w) close(writes[k]);
            feed->alive = parent_running;
            feed->alive_arg = const_cast<pid_t *>(&reader);
            worker_main(run, feed, w, writes[w]);
        });
    }
    if (started) {
        started = start([&] {
            for (int fd : writes) close(fd);
            merger_main(run, reads);
        });
    }
    for (int fd : reads) close(fd);
    for (int fd : writes) close(fd);
    if (!started) std::perror("bastion: starting the worker processes");
    return started;
}

// Reads the traces into the feed and ends it, saying how the reading ended;
// lost is set once a child has gone.
int share_traces(Run &run, PacketFeed *feed, Progress &progress, bool *lost) {
    int digits = run.time_digits;
    struct Share {
        Run &run;
        PacketFeed *feed;
        int &digits;
        Share(Run &r, PacketFeed *f, int &d) : run(r), feed(f), digits(d) {}
        bool packet(plover_packet_t *packet) {
            run.packets_read++;
            return feed->push(packet, digits, run.live_input || run.opt.line_buffered, run.input);
        }
        uint64_t flows() { return feed->flows(); }
    } share(run, feed, digits);
    int status = read_traces(run, run.opt.uris, progress, &digits, share, lost);
    ReadEnd end;
    end.refused = run.refused;
    end.stop = int32_t(run.stop);
    end.signal = run.stop_signal;
    end.failed = run.read_failed;
    end.failed_at_once = run.failed_at_once;
    if (!*lost && !feed->finish(digits, end)) *lost = true;
    return status;
}

}  // namespace

// Waits for every child, first stopping them all when one was lost (the
// others can not finish then); true when any failed.
bool end_children(Children &kids, unsigned jobs, bool lost) {
    if (lost) {
        children_running(&kids);   // a child that ended on its own is told apart
        for (size_t i = 0; i < kids.pids.size(); i++)
            if (kids.status[i] < 0) {
                kill(kids.pids[i], SIGTERM);
                kids.stopped[i] = true;
            }
    }
    bool failed = lost;
    for (size_t i = 0; i < kids.pids.size(); i++) {
        int st = kids.status[i];
        if (st < 0 && waitpid(kids.pids[i], &st, 0) != kids.pids[i]) st = 0;
        bool killed_here = kids.stopped[i] && WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM;
        if (WIFSIGNALED(st) && !killed_here && WTERMSIG(st) != SIGPIPE)
            std::fprintf(stderr, "bastion: a %s process was killed by signal %d (%s)\n",
                         i < jobs ? "worker" : "merging", WTERMSIG(st), strsignal(WTERMSIG(st)));
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) failed = true;
    }
    return failed;
}

// The reader of bastion -j N: it reads and decodes every packet and hands it
// to the worker that owns its flow; a merging process prints.
int run_workers(Run &run, Progress &progress) {
    const int status = ranges_apply(run) ? run_range_workers(run, progress) : run_workers_one_reader(run, progress);
    // the merging process exported and has ended: a file it did not finish
    // goes, under its temporary name
    ipfix_abandon(run);
    return status;
}

// One reader for every trace: standard input, a live capture, -c, --duration.
int run_workers_one_reader(Run &run, Progress &progress) {
    PacketFeed *feed = PacketFeed::create(run.opt.jobs);
    if (!feed) {
        std::fprintf(stderr, "bastion: out of memory for the worker processes\n");
        return 1;
    }
    // the header is written before the output is shared with the merger
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
        std::clearerr(stdout);   // said once
        feed->destroy();
        return 1;
    }
    Children kids;
    const bool started = start_children(run, feed, kids);
    feed->alive = children_running;
    feed->alive_arg = &kids;
    bool lost = !started;
    const int status = started ? share_traces(run, feed, progress, &lost) : 0;
    const bool failed = end_children(kids, run.opt.jobs, lost);
    feed->destroy();
    return failed ? 1 : status;
}

}  // namespace bastion

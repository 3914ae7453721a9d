// bastion -j N: the flows named in N worker processes, the output as of one.
#ifndef BASTION_JOBS_H
#define BASTION_JOBS_H

#include <sys/prctl.h>
#include <sys/types.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

namespace bastion {

struct Run;
struct Progress;

// The processes a run of -j started, as they end.
struct Children {
    std::vector<pid_t> pids;
    std::vector<int> status;     // -1 while running
    std::vector<bool> stopped;   // sent SIGTERM by the reader itself
};

// Starts a child that runs body (which does not return) and dies with the
// process that started it (parent). A child that does not read ignores
// Ctrl-C, which reaches the whole process group: the reading stops and the
// rest finish as at the end of the traces; SIGTERM from outside ends it.
// False when it could not be started.
template <typename Body>
bool start_child(Children &kids, pid_t parent, bool reads, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        if (!reads) {
            signal(SIGINT, SIG_IGN);
            signal(SIGTERM, SIG_DFL);
        }
        body();
    }
    if (pid > 0) {
        kids.pids.push_back(pid);
        kids.status.push_back(-1);
        kids.stopped.push_back(false);
    }
    return pid > 0;
}

// Reaps the children that have ended; false once any has (arg: Children).
bool children_running(void *arg);
// Whether the process that started this one is still there (arg: its pid).
bool parent_running(void *arg);
// Waits for every child, first stopping them all when lost (the others can
// not finish then); true when any failed. The first jobs are workers.
bool end_children(Children &kids, unsigned jobs, bool lost);
// The merging process: the workers' lines in order from fds, then the summary.
[[noreturn]] void merger_main(Run &run, const std::vector<int> &fds);

// Reads the run's traces and shares their packets out among opt.jobs worker
// processes; a merging process prints. The exit status.
int run_workers(Run &run, Progress &progress);
// The same with one reader, which hands each packet to its worker.
int run_workers_one_reader(Run &run, Progress &progress);

}  // namespace bastion

#endif

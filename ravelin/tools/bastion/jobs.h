// bastion -j N: the flows named in N worker processes, the output as of one.
#ifndef BASTION_JOBS_H
#define BASTION_JOBS_H

namespace bastion {

struct Run;
struct Progress;

// Reads the run's traces and shares their packets out among opt.jobs worker
// processes; a merging process prints. The exit status.
int run_workers(Run &run, Progress &progress);

}  // namespace bastion

#endif

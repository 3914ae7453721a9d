// The three stages of a cluster run, each a run of its own process.
#ifndef BASTION_STAGES_H
#define BASTION_STAGES_H

namespace bastion {

struct Run;

// --map-to: the one trace of opt.uris (or, with --map-range, one range of
// it) into opt.partitions partitions.
int run_map(Run &run);
// --plan-ranges: the byte ranges of the one trace of opt.uris, a line each.
int run_plan_ranges(Run &run);
// --reduce-to: the flows of opt.partition from the map folders in opt.uris.
int run_reduce(Run &run);
// --merge: the reduced files' lines in order, then the summed summary.
int run_merge(Run &run);

}  // namespace bastion

#endif

// bastion -j N over files read in byte ranges: N readers, each on ranges of
// its own, hand each packet only to the worker that owns its flow, with the
// points of the range where the trace's clock moves forward; the workers take
// the ranges in order, so that the output is that of one process.
#ifndef BASTION_RANGES_H
#define BASTION_RANGES_H

#include <cstdint>

namespace bastion {

struct Run;
struct Progress;

// Whether the run's traces are read by range readers: files, without -c or
// --duration (standard input and a live capture keep one reader).
bool ranges_apply(const Run &run);


// The run: the exit status.
int run_range_workers(Run &run, Progress &progress);

}  // namespace bastion

#endif

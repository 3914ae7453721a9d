// The progress line on standard error: where the reading is in the trace,
// the packets read and flows seen, and the rate.
#ifndef BASTION_PROGRESS_H
#define BASTION_PROGRESS_H

#include <time.h>

#include <cstdint>

#include "plover.h"

namespace bastion {

struct Progress {
    bool on = false;
    struct timespec start {};
    struct timespec last {};
    bool shown = false;
};

// Starts the clock; on: whether the line is shown at all.
void start_progress(Progress &p, bool on);
// The line anew, at most twice a second unless final. trace may be null.
void show_progress(Progress &p, uint64_t packets_read, uint64_t flows, plover_t *trace, bool final);
// The same where the reading is told in bytes: done of size (size 0 or less,
// or done past it: not known), done -1 for none.
void show_progress_at(Progress &p, uint64_t packets_read, uint64_t flows, int64_t done, int64_t size, bool final);

}  // namespace bastion

#endif

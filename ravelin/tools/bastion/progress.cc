// The progress line on standard error, redrawn in place.
#include "progress.h"

#include <cinttypes>
#include <cstdio>

namespace bastion {

namespace {

double elapsed(const struct timespec &a, const struct timespec &b) {
    // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s is 1
    // - 0.8 = 0.2.
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

}  // namespace

void start_progress(Progress &p, bool on) {
    p.on = on;
    clock_gettime(CLOCK_MONOTONIC, &p.start);
    // Counts as a drawing, so the first line waits half a second unless it is final.
    p.last = p.start;
}

void show_progress(Progress &p, uint64_t packets_read, uint64_t flows, plover_t *trace, bool final) {
    show_progress_at(p, packets_read, flows, trace ? trace_get_bytes_read(trace) : -1,
                     trace ? trace_get_file_size(trace) : -1, final);
}

// Does not look at p.on: the caller checks it.
void show_progress_at(Progress &p, uint64_t packets_read, uint64_t flows, int64_t done, int64_t size, bool final) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!final && elapsed(p.last, now) < 0.5) return;
    p.last = now;
    double secs = elapsed(p.start, now);
    char where[64] = "";
    // A size above 0 also keeps the percentage from dividing by zero.
    if (done >= 0 && size > 0 && done <= size)
        std::snprintf(where, sizeof where, "%.1f/%.1f MB (%.0f%%) ", double(done) / 1e6, double(size) / 1e6,
                      100.0 * double(done) / double(size));
    else if (done >= 0)
        std::snprintf(where, sizeof where, "%.1f MB ", double(done) / 1e6);
    // No newline, so the next line overwrites this one; the trailing spaces cover up to three
    // characters left of a longer one.
    std::fprintf(stderr, "\r%s%" PRIu64 " packets, %" PRIu64 " flows, %.0f packets/s   ", where, packets_read, flows,
                 secs > 0 ? double(packets_read) / secs : 0.0);
    // Tells run_range_workers that a newline is owed once the last line is drawn.
    p.shown = true;
}

}  // namespace bastion

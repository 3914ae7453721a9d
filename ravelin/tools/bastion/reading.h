// Reading the traces: opening them, the read loop with bastion's filter and
// its stops (a signal, -c, --duration), and the run of one process that
// reads, names and prints.
#ifndef BASTION_READING_H
#define BASTION_READING_H

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plover.h"

namespace bastion {

struct Run;
struct Progress;

// What the read loop hands the packets the filter lets through to.
class PacketSink {
public:
    virtual bool packet(plover_packet_t *packet) = 0;   // false: stop reading
    virtual uint64_t flows() = 0;                       // flows so far, for the progress line
protected:
    ~PacketSink() = default;
};

// Reads the traces in order into sink. Stops early for a signal, -c or
// --duration (run.stop says which), or when the sink says so (*stopped).
// digits: the largest time precision of the traces opened. Returns 1 when a
// trace could not be opened or failed part-way, or the filter failed (after
// saying so), else 0.
int read_traces(Run &run, const std::vector<std::string> &uris, Progress &progress, int *digits, PacketSink &sink,
                bool *stopped);

// One packet into the run's handle (out of memory ends the program).
void name_packet(Run &run, plover_packet_t *packet);

// The flows the run's handle has reported and holds open.
uint64_t flows_seen(const Run &run);

// One process reads, names and prints.
int run_alone(Run &run, Progress &progress);

inline double seconds_of(const struct timespec &ts) { return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9; }

}  // namespace bastion

#endif

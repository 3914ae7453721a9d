// A run of bastion: its options, the flow-naming handle that names its flows,
// what its summary counts, and how its reading ended. Every part of the
// program works on one Run.
#ifndef BASTION_RUN_H
#define BASTION_RUN_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>

#include "ipfix.h"
#include "options.h"
#include "ravelin_flows.h"
#include "summary.h"

class Filter;

namespace bastion {

class LineWriter;
struct Ipfix;

// Why the reading stopped before the end of the last trace (the numbers go
// between processes).
enum Stop { STOP_NONE, STOP_SIGNAL, STOP_COUNT, STOP_DURATION };

struct Run {
    Options opt;
    // the handle the packets go into; its callback is flow_ended
    rvl_flows_t *flows = nullptr;
    // the summary's counts: of this process once its handle is done (see
    // add_flow_counts), or the sum of the processes that shared the run
    uint64_t packets_read = 0;
    uint64_t packets_in_flows = 0;
    uint64_t unmatched[RVL_FLOWS_UNMATCHED_COUNT] = {};
    uint64_t flows_done = 0;
    uint64_t refused = 0;   // packets the filter refused (of the handle, or of a reader that shares)
    std::map<std::string, ProtocolTotals> totals;
    // the entry of totals for each name pointer seen (modules' names are static)
    std::unordered_map<const char *, ProtocolTotals *> totals_by_name;
    TopFlows top;   // for --report
    Ipfix *ipfix = nullptr;   // --ipfix, --ipfix-file: open while the flows end
    IpfixCounts ipfix_counts;  // what it sent, once closed
    TimeBins bins;  // for --report
    int time_digits = 6;   // the capture's precision
    FILE *out = stdout;
    // in a worker process or a reduce: where flow lines go, with their keys
    LineWriter *lines = nullptr;
    // the filter of a reader that shares the packets out (-j, a map); one
    // process filters in its handle
    Filter *filter = nullptr;
    const char *reading = nullptr;   // the URI of the trace in hand
    uint32_t input = 0;              // its place among the traces (a flow's input)
    // each flow line is flushed as it is printed: a terminal, a live
    // capture or --line-buffered
    bool prompt = false;
    // how the reading ended
    Stop stop = STOP_NONE;
    int stop_signal = 0;
    bool stopped_live = false;   // the stop ended a live capture
    bool live_input = false;     // a live capture has been opened
    bool read_failed = false;
    // Standard output waits for the reading to begin: the first packet read,
    // a trace read to its end (even an empty one), or a live capture opened.
    // A run whose first trace fails before then prints nothing there.
    bool header_due = false;   // the header is printed when it begins
    bool began = false;
    bool failed_at_once = false;   // the reading failed before it began
};

}  // namespace bastion

#endif

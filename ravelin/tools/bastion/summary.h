// What bastion sums up of a run: the totals per protocol, the largest flows,
// the -s table, the summary file and the report page, and the counts a worker
// process or a reduce hands on as text for a merging process to add up.
#ifndef BASTION_SUMMARY_H
#define BASTION_SUMMARY_H

#include <time.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ravelin_flows.h"

namespace bastion {

struct Run;
struct Options;

struct ProtocolTotals {
    uint64_t flows = 0;
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t also = 0;   // with --explain: flows another module also accepts
};

// A flow of the report's list of the largest.
struct TopFlow {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    std::string protocol, transport, client, server, first_seen, duration, community_id;
    uint16_t client_port = 0, server_port = 0;
};

constexpr size_t kTopFlows = 20;

// The bytes of each protocol over the time the flows span, for the report's
// chart: at most kTimeBins bins of 2^shift microseconds each, bin i of the
// trace's clock holding [i << shift, (i + 1) << shift). A flow's bytes are
// spread over its span, from its first packet to its last, as a steady rate
// (so a long download fills the time it took, not the moment it ended). When
// a flow falls outside the bins the width doubles, two bins becoming one,
// until everything fits: the result depends only on the flows, not on the
// order they ended in nor on how processes shared them out, and every bin's
// bytes are whole numbers that add up exactly to the flows' bytes.
constexpr int64_t kTimeBins = 60;

class TimeBins {
public:
    // A flow of protocol that lasted from first to last.
    void add(const std::string &protocol, const struct timespec &first, const struct timespec &last, uint64_t bytes);
    // Another process's bins added into these.
    void merge(const TimeBins &other);
    bool empty() const { return count_ == 0; }
    int shift() const { return shift_; }
    int64_t low() const { return lo_; }      // the first bin's index
    int64_t count() const { return count_; }
    // each protocol's bytes, a value per bin
    const std::map<std::string, std::vector<uint64_t>> &bytes() const { return bytes_; }
    // the earliest first packet and the latest last packet of the flows
    struct timespec first() const { return first_; }
    struct timespec last() const { return last_; }
    // as lines of the text a worker hands on ("w" then a "b" per protocol),
    // and one such line read back (false when it does not parse)
    std::string text() const;
    bool take_line(const std::string &line);

private:
    void coarsen();
    void cover(int64_t from, int64_t to);   // bins from..to exist (indexes at this width)

    int shift_ = 0;
    int64_t lo_ = 0, count_ = 0;
    std::map<std::string, std::vector<uint64_t>> bytes_;
    struct timespec first_ = {0, 0}, last_ = {0, 0};
};

// The largest flows seen, at most kTopFlows, in order.
class TopFlows {
public:
    // Whether a flow of that size could enter the list.
    bool wants(uint64_t bytes) const { return list_.size() < kTopFlows || bytes >= list_.back().bytes; }
    void add(TopFlow f);
    const std::vector<TopFlow> &list() const { return list_; }

private:
    std::vector<TopFlow> list_;
};

// The protocols by bytes, then flows, and their sums.
struct SummaryTable {
    std::vector<std::pair<std::string, ProtocolTotals>> rows;
    ProtocolTotals all;
    double share(const ProtocolTotals &t) const {
        return all.bytes ? 100.0 * double(t.bytes) / double(all.bytes) : 0.0;
    }
};
SummaryTable summary_table(const Run &run);

// An ended flow into its protocol's totals.
void count_flow(Run &run, const rvl_flows_record_t &r);
// The counts of the run's handle into the run's (packets read too, unless
// the reading counted them itself).
void add_flow_counts(Run &run, bool packets_read);

// The counts and totals of a worker or a reduce as text, and their sum in
// the merging process (false when a line of it does not parse).
std::string summary_text(const Run &run);
bool add_summary(Run &run, const std::string &text);

// Everything after the last flow line: the -s table, the summary file, the
// report. False when the summary file or the report could not be written.
bool finish_summary(Run &run);

// report.cc: the summary file's JSON, the report page, and how both are written.
std::string summary_json(const Run &run);
std::string report_html(const Run &run);
bool write_whole_file(const std::string &path, const std::string &text, const char *what);

}  // namespace bastion

#endif

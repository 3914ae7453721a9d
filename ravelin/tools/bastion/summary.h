// What bastion sums up of a run: the totals per protocol, the largest flows,
// the -s table, the summary file and the report page, and the counts a worker
// process or a reduce hands on as text for a merging process to add up.
#ifndef BASTION_SUMMARY_H
#define BASTION_SUMMARY_H

#include <cstdint>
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
    std::string protocol, transport, client, server, first_seen;
    uint16_t client_port = 0, server_port = 0;
};

constexpr size_t kTopFlows = 20;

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

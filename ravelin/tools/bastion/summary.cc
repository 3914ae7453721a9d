// The summary of a run: totals per protocol and the largest flows as flows
// end, the -s table, the counts that worker processes and reduces hand on as
// text and their sum, and what is written after the last flow line.
#include "summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "run.h"

namespace bastion {

namespace {

// Larger first; flows of equal size in an order that does not depend on
// which process saw them.
bool top_before(const TopFlow &a, const TopFlow &b) {
    // Each later field is compared only when all before it are equal, so two flows tie only if
    // they agree in size, start, protocol, both ends and transport. The duration and the community
    // id take no part in the order.
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    if (a.packets != b.packets) return a.packets > b.packets;
    if (a.first_seen != b.first_seen) return a.first_seen < b.first_seen;
    if (a.protocol != b.protocol) return a.protocol < b.protocol;
    if (a.client != b.client) return a.client < b.client;
    if (a.client_port != b.client_port) return a.client_port < b.client_port;
    if (a.server != b.server) return a.server < b.server;
    if (a.server_port != b.server_port) return a.server_port < b.server_port;
    return a.transport < b.transport;
}

}  // namespace

// Keeps list_ sorted by top_before and at most kTopFlows long. The place is found by binary
// search, which works only while the list is changed in no other order; a flow equal to a kept one
// goes after it.
void TopFlows::add(TopFlow f) {
    auto at = std::upper_bound(list_.begin(), list_.end(), f, top_before);
    // A full list whose every entry ranks before the new flow, or equal to it, stays as it is.
    if (at == list_.end() && list_.size() >= kTopFlows) return;
    list_.insert(at, std::move(f));
    // The insert may leave one entry too many for a moment; the last one is the smallest and goes.
    if (list_.size() > kTopFlows) list_.pop_back();
}

// Adds one ended flow to its protocol's totals. totals_by_name holds pointers into run.totals,
// filled in on a protocol's first flow, so the entries of run.totals must neither move nor be
// erased while flows are still being counted.
void count_flow(Run &run, const rvl_flows_record_t &r) {
    ProtocolTotals *&entry = run.totals_by_name[r.protocol];
    if (!entry) entry = &run.totals[r.protocol];
    ProtocolTotals &t = *entry;
    t.flows++;
    t.packets += r.client_packets + r.server_packets;
    t.bytes += r.client_bytes + r.server_bytes;
    // Counts flows, not matches: a flow that three other modules accept still adds 1.
    if (r.also_matched_count) t.also++;
}

// Adds the counters of run.flows to those of the run. Nothing is set, only added, so a second call
// with the same counters would double them. With packets_read false the run's own packets_read
// stays as it is and the rest is still added.
void add_flow_counts(Run &run, bool packets_read) {
    rvl_flows_counts_t c;
    rvl_flows_get_counts(run.flows, &c);
    if (packets_read) run.packets_read += c.packets_read;
    run.packets_in_flows += c.packets_in_flows;
    run.refused += c.refused;
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) run.unmatched[i] += c.unmatched[i];
    run.flows_done += c.flows_reported;
}

SummaryTable summary_table(const Run &run) {
    SummaryTable s;
    s.rows.assign(run.totals.begin(), run.totals.end());
    // Most bytes first, then most flows; the stable sort leaves protocols equal in both in the
    // order of run.totals.
    std::stable_sort(s.rows.begin(), s.rows.end(), [](const auto &a, const auto &b) {
        if (a.second.bytes != b.second.bytes) return a.second.bytes > b.second.bytes;
        return a.second.flows > b.second.flows;
    });
    // The total is summed from the rows themselves, so the last line of the table agrees with the
    // lines above it.
    for (auto &r : s.rows) {
        s.all.bytes += r.second.bytes;
        s.all.flows += r.second.flows;
        s.all.packets += r.second.packets;
        s.all.also += r.second.also;
    }
    return s;
}

// After the flow lines of text output; with CSV or JSON on standard error,
// so that standard output holds records only.
static void print_summary(Run &run) {
    FILE *out = run.opt.format == OUT_TEXT ? run.out : stderr;
    // nothing on standard output for a run whose first trace could not be read
    if (out == run.out && run.failed_at_once) return;
    // An empty line sets the table off from the flow lines; it is not needed with quiet or on
    // standard error.
    if (!run.opt.quiet && out == run.out) std::fputc('\n', out);
    const SummaryTable table = summary_table(run);
    // 8 is the length of the heading "protocol". A longer name widens the column for every line:
    // with a name of 12 letters all are padded to 12.
    size_t width = 8;
    for (auto &r : table.rows) width = std::max(width, r.first.size());
    // with --explain a last column: the flows that another module also accepts
    const bool explain = run.opt.explain;
    std::fprintf(out, "%-*s %10s %12s %15s %7s", int(width), "protocol", "flows", "packets", "bytes", "share");
    std::fputs(explain ? " also_matched\n" : "\n", out);
    for (auto &r : table.rows) {
        std::fprintf(out, "%-*s %10" PRIu64 " %12" PRIu64 " %15" PRIu64 " %6.2f%%", int(width), r.first.c_str(),
                     r.second.flows, r.second.packets, r.second.bytes, table.share(r.second));
        if (explain) std::fprintf(out, " %12" PRIu64, r.second.also);
        std::fputc('\n', out);
    }
    // The total's share is not computed: it is 100 when there are bytes at all and 0 for a run
    // without them.
    std::fprintf(out, "%-*s %10" PRIu64 " %12" PRIu64 " %15" PRIu64 " %6.2f%%", int(width), "total",
                 table.all.flows, table.all.packets, table.all.bytes, table.all.bytes ? 100.0 : 0.0);
    if (explain) std::fprintf(out, " %12" PRIu64, table.all.also);
    std::fputc('\n', out);
    std::fprintf(out, "\npackets read: %" PRIu64 "\n", run.packets_read);
    std::fprintf(out, "packets in flows: %" PRIu64 "\n", run.packets_in_flows);
    if (run.opt.has_filter) std::fprintf(out, "packets refused by the filter: %" PRIu64 "\n", run.refused);
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) {
        if (!run.unmatched[i]) continue;
        std::fprintf(out, "packets in no flow, %s: %" PRIu64 "\n", rvl_flows_unmatched_text(rvl_flows_unmatched_t(i)), run.unmatched[i]);
    }
    if (!run.opt.ipfix.empty() || !run.opt.ipfix_file.empty()) {
        const IpfixCounts &x = run.ipfix_counts;
        std::fprintf(out, "IPFIX records sent: %" PRIu64 "\n", x.records);
        std::fprintf(out, "IPFIX messages sent: %" PRIu64 "\n", x.messages);
        std::fprintf(out, "IPFIX send errors: %" PRIu64 "\n", x.errors);
    }
    if (run.unmatched[RVL_FLOWS_TCP_NO_START] && !run.opt.flows.anystart)
        std::fprintf(out,
                     "(%" PRIu64 " TCP packets belong to connections that began before the capture or whose "
                     "opening was not seen; --anystart counts them as flows)\n",
                     run.unmatched[RVL_FLOWS_TCP_NO_START]);
}

// Everything after the last flow line: the summary wherever it goes. False
// when the summary file or the report could not be written.
bool finish_summary(Run &run) {
    // the last records out before their counts are told
    bool ok = ipfix_close(run);
    // The three outputs do not depend on each other: a summary file that fails still lets the
    // report be written, and ok remembers the failure.
    if (run.opt.summary) print_summary(run);
    if (!run.opt.summary_file.empty() && !write_whole_file(run.opt.summary_file, summary_json(run), "the summary file"))
        ok = false;
    if (!run.opt.report.empty() && !write_whole_file(run.opt.report, report_html(run), "the report"))
        ok = false;
    return ok;
}

// A worker's counts, as text for the merging process.
std::string summary_text(const Run &run) {
    // Only numbers go through this buffer. The longest line, "t" with four 64-bit counts of up to
    // 20 digits, takes 87 bytes with its end; names are appended to the string instead, so their
    // length does not matter.
    char line[160];
    std::snprintf(line, sizeof line, "p\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n", run.packets_read,
                  run.packets_in_flows, run.flows_done);
    std::string text = line;
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) {
        std::snprintf(line, sizeof line, "u\t%d\t%" PRIu64 "\n", i, run.unmatched[i]);
        text += line;
    }
    // Left out for a run with nothing to tell here; add_summary then leaves these fields of its
    // run alone.
    if (run.refused || run.stop != STOP_NONE || run.read_failed) {
        std::snprintf(line, sizeof line, "e\t%" PRIu64 "\t%d\t%d\t%d\t%d\n", run.refused, int(run.stop),
                      run.stop_signal, int(run.read_failed), int(run.failed_at_once));
        text += line;
    }
    // The name comes last, so that the reader can take the rest of the line for it, as in "t 3 40
    // 5000 1 DNS" with tabs for the spaces.
    for (const auto &kv : run.totals) {
        std::snprintf(line, sizeof line, "t\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t", kv.second.flows,
                      kv.second.packets, kv.second.bytes, kv.second.also);
        text += line;
        text += kv.first;
        text += '\n';
    }
    // the worker's largest flows (no field holds a tab)
    for (const TopFlow &f : run.top.list()) {
        std::snprintf(line, sizeof line, "f\t%" PRIu64 "\t%" PRIu64 "\t%u\t%u\t", f.bytes, f.packets,
                      unsigned(f.client_port), unsigned(f.server_port));
        text += line;
        // add_summary takes these seven fields by position, so a change of order or number has to
        // be made there as well.
        text += f.protocol + '\t' + f.transport + '\t' + f.client + '\t' + f.server + '\t' + f.first_seen + '\t' +
                f.duration + '\t' + f.community_id + '\n';
    }
    return text + run.bins.text();
}

// Reads what summary_text wrote and adds it to run, so it can be called once for each worker. It
// returns false at the first line it cannot use; the lines before that have already been added, so
// the run's counts are then not to be relied on.
bool add_summary(Run &run, const std::string &text) {
    TimeBins bins;   // this text's, added at its end
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Every line ends in a newline, so a last line without one means that the text was cut
        // short.
        if (end == std::string::npos) return false;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        uint64_t a = 0, b = 0, c = 0, d = 0;
        int i = 0, name = 0, stop = 0, sig = 0, failed = 0, at_once = 0;
        unsigned cport = 0, sport = 0;
        // Four values are enough: without the last one, at_once stays 0.
        if (std::sscanf(line.c_str(), "e\t%" SCNu64 "\t%d\t%d\t%d\t%d", &a, &stop, &sig, &failed, &at_once) >= 4) {
            run.refused += a;
            // The number comes from text, so it is checked before it becomes a Stop; one out of
            // range leaves run.stop unchanged.
            if (stop > STOP_NONE && stop <= STOP_DURATION) run.stop = Stop(stop);
            run.stop_signal = sig;
            run.read_failed = failed != 0;
            run.failed_at_once = at_once != 0;
        } else if (std::sscanf(line.c_str(), "p\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64, &a, &b, &c) == 3) {
            run.packets_read += a;
            run.packets_in_flows += b;
            run.flows_done += c;
        } else if (std::sscanf(line.c_str(), "u\t%d\t%" SCNu64, &i, &a) == 2 && i >= 0 && i < RVL_FLOWS_UNMATCHED_COUNT) {
            // The index was checked in the condition; one outside the array matches no other kind
            // and ends in the false below.
            run.unmatched[i] += a;
        } else if (std::sscanf(line.c_str(), "t\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%n", &a, &b, &c,
                               &d, &name) == 4 &&
                   name > 0) {
            // %n stored the offset at which the name begins and is not counted in sscanf's result,
            // hence 4 and not 5. For the counts 3, 40, 5000 and 1 the offset is 14.
            ProtocolTotals &t = run.totals[line.substr(size_t(name))];
            t.flows += a;
            t.packets += b;
            t.bytes += c;
            t.also += d;
        } else if (std::sscanf(line.c_str(), "f\t%" SCNu64 "\t%" SCNu64 "\t%u\t%u\t%n", &a, &b, &cport, &sport, &name) ==
                       4 &&
                   name > 0) {
            std::vector<std::string> fields;
            size_t from = size_t(name);
            // Splits at the tabs. The last field has none after it and is added after the loop, so
            // an empty last field still counts as one.
            for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
                fields.push_back(line.substr(from, tab - from));
            fields.push_back(line.substr(from));
            if (fields.size() != 7) return false;
            TopFlow f;
            f.bytes = a;
            f.packets = b;
            f.client_port = uint16_t(cport);
            f.server_port = uint16_t(sport);
            f.protocol = fields[0];
            f.transport = fields[1];
            f.client = fields[2];
            f.server = fields[3];
            f.first_seen = fields[4];
            f.duration = fields[5];
            f.community_id = fields[6];
            // Merging the short lists is enough: a flow among the largest of all is also among the
            // largest of its own worker.
            run.top.add(std::move(f));
        } else if (line[0] == 'w' || line[0] == 'b') {
            // These are the lines that run.bins.text() put at the end of the text.
            if (!bins.take_line(line)) return false;
        } else {
            return false;   // a line of no known kind: the counts are not whole
        }
    }
    // Reached only when every line was good, so a false return leaves run.bins untouched.
    run.bins.merge(bins);
    return true;
}

}  // namespace bastion

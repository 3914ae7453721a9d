// What bastion writes beside its output: the summary as one JSON document
// (--summary-file) and the report page (--report), each written whole under
// a temporary name and renamed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "html_bars.h"
#include "output.h"
#include "run.h"
#include "summary.h"
#include "whole_file.h"

namespace bastion {

// The summary as one JSON document: what was read with which options, the
// table, and where every packet went.
std::string summary_json(const Run &run) {
    const Options &o = run.opt;
    const SummaryTable table = summary_table(run);
    std::string j = "{\n  \"inputs\": [";
    for (size_t i = 0; i < o.uris.size(); i++) {
        if (i) j += ", ";
        put_json_string(j, o.uris[i]);
    }
    char num[64];
    auto u64 = [&](uint64_t v) { return std::to_string(v); };
    auto flag = [](bool v) { return v ? "true" : "false"; };
    const char *formats[] = {"text", "csv", "json"};
    j += "],\n  \"options\": {\"output\": \"";
    j += formats[o.format];
    j += "\", \"time\": \"";
    j += o.iso_time ? "iso" : "epoch";
    j += "\", \"local\": [";
    for (size_t i = 0; i < o.local.size(); i++) {
        if (i) j += ", ";
        put_json_string(j, o.local[i]);
    }
    j += "]";
    // the flow manager's flags, their names with _ for -
    for (const OptionSpec &f : kOptionTable) {
        if (!f.flows) continue;
        std::string key = f.name;
        for (char &ch : key)
            if (ch == '-') ch = '_';
        j += ", \"" + key + "\": ";
        j += flag(o.flows.*(f.flows));
    }
    j += ", \"count\": ";
    j += o.count ? u64(o.count) : "null";
    j += ", \"duration\": ";
    std::snprintf(num, sizeof num, "%.15g", o.duration);
    j += o.duration > 0 ? num : "null";
    j += ", \"filter\": ";
    if (o.has_filter)
        put_json_string(j, o.filter);
    else
        j += "null";
    if (o.explain) j += ", \"explain\": true";
    j += "},\n  \"complete\": ";
    j += flag(run.stop == STOP_NONE && !run.read_failed);
    j += ",\n  \"stopped_by\": ";
    switch (run.stop) {
        case STOP_NONE: j += "null"; break;
        case STOP_COUNT: j += "\"count\""; break;
        case STOP_DURATION: j += "\"duration\""; break;
        case STOP_SIGNAL: j += run.stop_signal == SIGINT ? "\"SIGINT\"" : "\"SIGTERM\""; break;
    }
    j += ",\n  \"read_error\": ";
    j += flag(run.read_failed);
    j += ",\n  \"protocols\": [";
    for (size_t i = 0; i < table.rows.size(); i++) {
        const auto &r = table.rows[i];
        j += i ? ",\n    {\"protocol\": " : "\n    {\"protocol\": ";
        put_json_string(j, r.first);
        std::snprintf(num, sizeof num, "%.2f", table.share(r.second));
        j += ", \"flows\": " + u64(r.second.flows) + ", \"packets\": " + u64(r.second.packets) +
             ", \"bytes\": " + u64(r.second.bytes) + ", \"share\": " + num;
        if (o.explain) j += ", \"also_matched\": " + u64(r.second.also);
        j += "}";
    }
    j += table.rows.empty() ? "],\n" : "\n  ],\n";
    j += "  \"total\": {\"flows\": " + u64(table.all.flows) + ", \"packets\": " + u64(table.all.packets) +
         ", \"bytes\": " + u64(table.all.bytes);
    if (o.explain) j += ", \"also_matched\": " + u64(table.all.also);
    j += "},\n";
    j += "  \"packets\": {\"read\": " + u64(run.packets_read) + ", \"in_flows\": " + u64(run.packets_in_flows) +
         ", \"refused_by_filter\": " + u64(run.refused) + ", \"in_no_flow\": {";
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) {
        if (i) j += ", ";
        j += "\"";
        j += rvl_flows_unmatched_key(rvl_flows_unmatched_t(i));
        j += "\": " + u64(run.unmatched[i]);
    }
    j += "}}";
    if (!o.ipfix.empty() || !o.ipfix_file.empty())
        j += ",\n  \"ipfix\": {\"records_sent\": " + u64(run.ipfix_counts.records) + ", \"messages_sent\": " +
             u64(run.ipfix_counts.messages) + ", \"send_errors\": " + u64(run.ipfix_counts.errors) + "}";
    j += "\n}\n";
    return j;
}

// Written whole (a file that is there is complete). False after saying why
// (what: "the summary file").
bool write_whole_file(const std::string &path, const std::string &text, const char *what) {
    if (cli::write_whole_file(path, text)) return true;
    std::fprintf(stderr, "bastion: writing %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return false;
}

// The run's options as the report lists them: name and value.
static std::vector<std::pair<std::string, std::string>> option_list(const Options &o) {
    std::vector<std::pair<std::string, std::string>> list;
    const char *formats[] = {"text", "csv", "json"};
    list.push_back({"output", formats[o.format]});
    list.push_back({"time", o.iso_time ? "iso" : "epoch"});
    std::string local;
    for (const std::string &c : o.local) local += (local.empty() ? "" : " ") + c;
    list.push_back({"local", local.empty() ? "none" : local});
    // the flow manager's flags, then --explain
    for (const OptionSpec &f : kOptionTable)
        if (f.flows) list.push_back({f.name, o.flows.*(f.flows) ? "yes" : "no"});
    list.push_back({"explain", o.explain ? "yes" : "no"});
    list.push_back({"count", o.count ? std::to_string(o.count) : "every packet"});
    char num[64];
    std::snprintf(num, sizeof num, "%.15g s", o.duration);
    list.push_back({"duration", o.duration > 0 ? num : "no limit"});
    list.push_back({"filter", o.has_filter ? o.filter : "none"});
    return list;
}

// The report: a page that needs nothing from elsewhere (no script, font or
// style): the protocols' shares as bars, the packets in no flow, the largest
// flows, and what was read with which options. Every text is escaped.
std::string report_html(const Run &run) {
    using suite_html::escaped;
    using suite_html::grouped;
    const SummaryTable table = summary_table(run);
    const bool explain = run.opt.explain;
    char pct[32];
    auto percent = [&](uint64_t part, uint64_t whole) {
        std::snprintf(pct, sizeof pct, "%.2f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
        return std::string(pct);
    };
    auto plural = [](uint64_t n, const char *one, const char *many) { return grouped(n) + " " + (n == 1 ? one : many); };

    std::string o = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>bastion report</title>\n"
                    "</head>\n<body style=\"font-family: sans-serif; margin: 1em 2em\">\n<h1>bastion report</h1>\n";
    o += "<p class=\"totals\">" + plural(table.all.flows, "flow", "flows") + ", " +
         plural(table.all.packets, "packet", "packets") + " and " + plural(table.all.bytes, "byte", "bytes") +
         " in flows, of " + plural(run.packets_read, "packet", "packets") + " read";
    if (run.stop != STOP_NONE || run.read_failed) o += "; the reading did not reach the end of the traces";
    o += ".</p>\n";

    std::vector<suite_html::HBar> by_bytes, by_flows;
    for (const auto &r : table.rows) {
        by_bytes.push_back({r.first, double(r.second.bytes),
                            plural(r.second.bytes, "byte", "bytes") + " (" + percent(r.second.bytes, table.all.bytes) + ")"});
        by_flows.push_back({r.first, double(r.second.flows),
                            plural(r.second.flows, "flow", "flows") + " (" + percent(r.second.flows, table.all.flows) + ")"});
    }
    o += "<h2 id=\"by-bytes\">Protocols by bytes</h2>\n";
    o += suite_html::horizontal_bars_svg("bytes", "Protocols by bytes", by_bytes, "#1f77b4");
    o += "<h2 id=\"by-flows\">Protocols by flows</h2>\n";
    o += suite_html::horizontal_bars_svg("flows", "Protocols by flows", by_flows, "#ff7f0e");

    o += "<table class=\"protocols\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n"
         "<tr><th>protocol</th><th>flows</th><th>packets</th><th>bytes</th><th>share of bytes</th>";
    if (explain) o += "<th>flows another module also matched</th>";
    o += "</tr>\n";
    auto protocol_row = [&](const char *cls, const std::string &name, const ProtocolTotals &t) {
        o += std::string("<tr class=\"") + cls + "\"><td>" + escaped(name) + "</td><td align=\"right\">" +
             grouped(t.flows) + "</td><td align=\"right\">" + grouped(t.packets) + "</td><td align=\"right\">" +
             grouped(t.bytes) + "</td><td align=\"right\">" + percent(t.bytes, table.all.bytes) + "</td>";
        if (explain) o += "<td align=\"right\">" + grouped(t.also) + "</td>";
        o += "</tr>\n";
    };
    for (const auto &r : table.rows) protocol_row("protocol", r.first, r.second);
    protocol_row("total", "total", table.all);
    o += "</table>\n";

    std::vector<suite_html::HBar> unmatched;
    uint64_t left_out = 0;
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) {
        left_out += run.unmatched[i];
        if (run.unmatched[i])
            unmatched.push_back({rvl_flows_unmatched_text(rvl_flows_unmatched_t(i)), double(run.unmatched[i]), plural(run.unmatched[i], "packet", "packets")});
    }
    o += "<h2 id=\"no-flow\">Packets in no flow, by reason</h2>\n<p>" + plural(left_out, "packet", "packets") +
         " in no flow";
    if (run.opt.has_filter) o += "; " + plural(run.refused, "packet", "packets") + " refused by the filter";
    o += ".</p>\n";
    o += suite_html::horizontal_bars_svg("no-flow", "Packets in no flow, by reason", unmatched, "#7f7f7f");

    const std::vector<TopFlow> &top = run.top.list();
    o += "<h2 id=\"top-flows\">The " + std::to_string(kTopFlows) + " largest flows, by bytes</h2>\n";
    if (top.empty()) {
        o += "<p>No flows.</p>\n";
    } else {
        o += "<table class=\"top-flows\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n"
             "<tr><th>#</th><th>protocol</th><th>transport</th><th>client</th><th>server</th><th>bytes</th>"
             "<th>packets</th><th>first seen</th></tr>\n";
        for (size_t i = 0; i < top.size(); i++) {
            const TopFlow &f = top[i];
            bool v6 = f.client.find(':') != std::string::npos;
            auto endpoint = [&](const std::string &ip, uint16_t port) {
                return escaped(v6 ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port));
            };
            o += "<tr class=\"flow\"><td>" + std::to_string(i + 1) + "</td><td>" + escaped(f.protocol) + "</td><td>" +
                 escaped(f.transport) + "</td><td>" + endpoint(f.client, f.client_port) + "</td><td>" +
                 endpoint(f.server, f.server_port) + "</td><td align=\"right\">" + grouped(f.bytes) +
                 "</td><td align=\"right\">" + grouped(f.packets) + "</td><td>" + escaped(f.first_seen) +
                 "</td></tr>\n";
        }
        o += "</table>\n";
    }

    o += "<h2 id=\"run\">Inputs and options</h2>\n<ol class=\"inputs\">\n";
    for (const std::string &uri : run.opt.uris) o += " <li>" + escaped(uri) + "</li>\n";
    o += "</ol>\n<table class=\"options\" border=\"1\" cellpadding=\"3\" style=\"border-collapse: collapse\">\n";
    for (const auto &kv : option_list(run.opt))
        o += "<tr><th align=\"left\">" + escaped(kv.first) + "</th><td>" + escaped(kv.second) + "</td></tr>\n";
    o += "</table>\n</body>\n</html>\n";
    return o;
}

}  // namespace bastion

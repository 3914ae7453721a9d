// bastion's output: the header, and a line per flow in text (tab-separated),
// CSV (RFC 4180) or JSON Lines, from the record the flow-naming API hands
// over as each flow ends; and the list of modules.
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "html_bars.h"
#include "run.h"
#include "summary.h"
#include "workers.h"

namespace bastion {

namespace {

constexpr size_t kFieldCount = RVL_FLOWS_FIELD_COUNT;
// fields printed as JSON numbers (first_seen and last_seen are strings with --time iso)
const bool kNumeric[kFieldCount] = {false, false, true, false, true, false, true, true, true, true, true,
                                    true,  true,  true, true,  false, false, true, true, true, false, false};
constexpr size_t kFirstSeen = 7, kLastSeen = 8;
// with --explain, after the others: the priority of the module that named
// the flow (255 for a flow no module named) and every other module that
// accepts its record, in walk order (in text and CSV joined by kAlsoSeparator)
const char kAlsoSeparator = '|';

}  // namespace

void print_header(Run &run) {
    if (run.opt.quiet || run.opt.format == OUT_JSON) return;
    const char *sep = run.opt.format == OUT_CSV ? "," : "\t";
    for (size_t i = 0; i < kFieldCount; i++) std::fprintf(run.out, "%s%s", i ? sep : "", rvl_flows_field_name(i));
    if (run.opt.explain)
        for (size_t i = kFieldCount; i < kFieldCount + RVL_FLOWS_EXPLAIN_FIELD_COUNT; i++)
            std::fprintf(run.out, "%s%s", sep, rvl_flows_field_name(i));
    std::fputs(run.opt.format == OUT_CSV ? "\r\n" : "\n", run.out);
}

bool output_begins(Run &run) {
    run.began = true;
    if (!run.header_due) return true;
    run.header_due = false;
    print_header(run);
    if (run.opt.jobs > 1) {
        if (std::fflush(run.out) != 0) {
            std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
            std::clearerr(run.out);   // said once
            return false;
        }
    } else if (run.prompt) {
        std::fflush(run.out);
    }
    return true;
}

void put_csv(std::string &out, const std::string &v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// A name is any bytes: one that is no part of a UTF-8 character is shown as
// \xHH (its backslash escaped in the document), so the document is UTF-8.
void put_json_string(std::string &out, const std::string &v) {
    out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(v.data());
    for (size_t i = 0, n = v.size(); i < n; i++) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else if (c < 0x80) {
            out += char(c);
        } else if (const size_t len = suite_html::utf8_char_length(p + i, n - i)) {
            out.append(v, i, len);
            i += len - 1;
        } else {
            out += '\\';
            suite_html::put_byte_shown(out, c);
        }
    }
    out += '"';
}

namespace {

// The flow among the largest of the report, kept while it is one of them.
void keep_top(Run &run, const rvl_flows_record_t &r, uint64_t bytes, const char *first) {
    TopFlow f;
    f.bytes = bytes;
    f.packets = r.client_packets + r.server_packets;
    f.protocol = r.protocol;
    f.transport = r.transport_name;
    f.client = r.client_ip;
    f.server = r.server_ip;
    f.client_port = r.client_port;
    f.server_port = r.server_port;
    f.first_seen = first;
    run.top.add(std::move(f));
}

// The flow's line in the output format, with its end.
std::string flow_line(const Run &run, const rvl_flows_record_t &r, const char *first) {
    char last[64], length[40], cpay[11], spay[11];
    auto when = run.opt.iso_time ? rvl_flows_format_time_iso : rvl_flows_format_time;
    when(last, sizeof last, r.last_seen, run.time_digits);
    rvl_flows_format_time(length, sizeof length, r.duration, run.time_digits);
    rvl_flows_format_payload(cpay, r.client_payload);
    rvl_flows_format_payload(spay, r.server_payload);

    std::string values[kFieldCount] = {
        r.protocol,
        r.category,
        std::to_string(r.transport),
        r.client_ip,
        std::to_string(r.client_port),
        r.server_ip,
        std::to_string(r.server_port),
        first,
        last,
        std::to_string(r.client_packets),
        std::to_string(r.server_packets),
        std::to_string(r.client_bytes),
        std::to_string(r.server_bytes),
        std::to_string(r.client_observed),
        std::to_string(r.server_observed),
        cpay,
        spay,
        std::to_string(r.client_payload_len),
        std::to_string(r.server_payload_len),
        length,
        r.transport_name,
        r.community_id,
    };
    std::string line;
    std::string priority, joined;
    if (run.opt.explain) {
        priority = std::to_string(r.priority);
        for (size_t i = 0; i < r.also_matched_count; i++) {
            if (i) joined += kAlsoSeparator;
            joined += r.also_matched[i];
        }
    }
    switch (run.opt.format) {
        case OUT_TEXT:
            for (size_t i = 0; i < kFieldCount; i++) {
                if (i) line += '\t';
                line += values[i];
            }
            if (run.opt.explain) line += '\t' + priority + '\t' + joined;
            break;
        case OUT_CSV:
            for (size_t i = 0; i < kFieldCount; i++) {
                if (i) line += ',';
                put_csv(line, values[i]);
            }
            if (run.opt.explain) {
                line += ',' + priority + ',';
                put_csv(line, joined);
            }
            break;
        case OUT_JSON:
            line += '{';
            for (size_t i = 0; i < kFieldCount; i++) {
                if (i) line += ',';
                line += '"';
                line += rvl_flows_field_name(i);
                line += "\":";
                if (kNumeric[i] && !(run.opt.iso_time && (i == kFirstSeen || i == kLastSeen)))
                    line += values[i];
                else
                    put_json_string(line, values[i]);
            }
            if (run.opt.explain) {
                line += ",\"priority\":" + priority + ",\"also_matched\":[";
                for (size_t i = 0; i < r.also_matched_count; i++) {
                    if (i) line += ',';
                    put_json_string(line, r.also_matched[i]);
                }
                line += ']';
            }
            line += '}';
            break;
    }
    // CSV records end in CR LF
    line += run.opt.format == OUT_CSV ? "\r\n" : "\n";
    return line;
}

}  // namespace

void flow_ended(const rvl_flows_record_t *record, void *user) {
    Run &run = *static_cast<Run *>(user);
    count_flow(run, *record);
    const uint64_t bytes = record->client_bytes + record->server_bytes;
    const bool top = !run.opt.report.empty() && run.top.wants(bytes);
    if (run.opt.quiet && !top) return;
    // the addresses as text and the community id only for a flow that is shown
    const rvl_flows_record_t &r = *rvl_flows_record_text(run.flows);
    char first[64];
    auto when = run.opt.iso_time ? rvl_flows_format_time_iso : rvl_flows_format_time;
    when(first, sizeof first, r.first_seen, run.time_digits);
    if (top) keep_top(run, r, bytes, first);
    if (run.opt.quiet) return;
    const std::string line = flow_line(run, r, first);
    if (run.lines) {
        run.lines->line({r.ended_at, r.rank, r.refresh}, line);
    } else {
        std::fwrite(line.data(), 1, line.size(), run.out);
        if (run.prompt) std::fflush(run.out);
    }
}

int list_modules() {
    auto print = [](const rvl_flows_module_t *m, void *) {
        std::printf("%s\t%u\t%d\t%s\t%s\n", m->transport, m->priority, m->protocol, m->name, m->category);
    };
    return rvl_flows_foreach_module(print, nullptr) < 0 ? 1 : 0;
}

}  // namespace bastion

// bastion's output: the header, and a line per flow in text (tab-separated),
// CSV (RFC 4180) or JSON Lines, from the record the flow-naming API hands
// over as each flow ends; and the list of modules.
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "html_bars.h"
#include "ipfix.h"
#include "run.h"
#include "summary.h"
#include "workers.h"

namespace bastion {

namespace {

// Whether bastion prints a field: those of the explain option only with it.
bool shown(const rvl_flows_field_t &f, const Run &run) { return !f.explain || run.opt.explain; }

// The fields a line holds, in order: those --fields names, else every one
// shown.
const std::vector<const rvl_flows_field_t *> &line_fields(const Run &run) {
    static std::vector<const rvl_flows_field_t *> fields;
    if (fields.empty()) {
        fields = run.opt.fields;
        if (fields.empty())
            for (size_t i = 0, n = rvl_flows_field_count(); i < n; i++)
                if (shown(*rvl_flows_field(i), run)) fields.push_back(rvl_flows_field(i));
    }
    return fields;
}

rvl_flows_format_t field_format(OutputFormat format) {
    switch (format) {
        case OUT_CSV: return RVL_FLOWS_FORMAT_CSV;
        case OUT_JSON: return RVL_FLOWS_FORMAT_JSON;
        default: return RVL_FLOWS_FORMAT_TEXT;
    }
}

// The text of a field of a record onto out, written in place.
void put_field(std::string &out, const rvl_flows_field_t *f, const rvl_flows_record_t &r,
               const rvl_flows_text_options_t &o) {
    const size_t at = out.size();
    size_t room = 64;
    for (;;) {
        out.resize(at + room);
        const size_t n = rvl_flows_field_text(f, &r, &o, &out[at], room);
        if (n < room) {
            out.resize(at + n);
            return;
        }
        room = n + 1;
    }
}

// A flow's line in the run's format, its end of line included.
void put_line(std::string &line, const rvl_flows_record_t &r, const Run &run) {
    const rvl_flows_text_options_t o{field_format(run.opt.format),
                                     run.opt.ns_time ? RVL_FLOWS_DIGITS_NS : run.time_digits, run.opt.iso_time};
    const char sep = run.opt.format == OUT_TEXT ? '\t' : ',';
    if (run.opt.format == OUT_JSON) line += '{';
    bool first = true;
    for (const rvl_flows_field_t *f : line_fields(run)) {
        if (!first) line += sep;
        first = false;
        if (run.opt.format == OUT_JSON) {
            line += '"';
            line += f->name;
            line += "\":";
        }
        put_field(line, f, r, o);
    }
    if (run.opt.format == OUT_JSON) line += '}';
    // CSV records end in CR LF
    line += run.opt.format == OUT_CSV ? "\r\n" : "\n";
}

// A flow that may be among the largest, for the report.
void offer_top(Run &run, const rvl_flows_record_t &r, uint64_t bytes) {
    static const rvl_flows_field_t *const first_seen = rvl_flows_field_named("first_seen");
    static const rvl_flows_field_t *const duration = rvl_flows_field_named("duration");
    const rvl_flows_text_options_t o{RVL_FLOWS_FORMAT_TEXT, run.time_digits, run.opt.iso_time};
    TopFlow f;
    f.bytes = bytes;
    f.packets = r.client_packets + r.server_packets;
    f.protocol = r.protocol;
    f.transport = r.transport_name;
    f.client = r.client_ip;
    f.server = r.server_ip;
    f.client_port = r.client_port;
    f.server_port = r.server_port;
    put_field(f.first_seen, first_seen, r, o);
    put_field(f.duration, duration, r, o);
    f.community_id = r.community_id;
    run.top.add(std::move(f));
}

}  // namespace

void print_header(Run &run) {
    if (run.opt.quiet || run.opt.no_header || run.opt.format == OUT_JSON) return;
    const char *sep = run.opt.format == OUT_CSV ? "," : "\t";
    bool first = true;
    for (const rvl_flows_field_t *f : line_fields(run)) {
        std::fprintf(run.out, "%s%s", first ? "" : sep, f->name);
        first = false;
    }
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

void flow_ended(const rvl_flows_record_t *record, void *user) {
    Run &run = *static_cast<Run *>(user);
    count_flow(run, *record);
    const uint64_t bytes = record->client_bytes + record->server_bytes;
    if (!run.opt.report.empty()) run.bins.add(record->protocol, record->first_seen, record->last_seen, bytes);
    const bool top = !run.opt.report.empty() && run.top.wants(bytes);
    // a worker or a reduce encodes the flow's IPFIX records and sends them
    // beside its line (with -q, an empty one) to the merging process's exporter
    IpfixTime time;
    const bool beside = ipfix_beside_lines(run, &time);
    if (run.opt.quiet && !top && !run.ipfix && !beside) return;
    // the addresses as text and the community id only for a flow that is shown
    const rvl_flows_record_t &r = *rvl_flows_record_text(run.flows);
    if (run.ipfix && !beside) ipfix_flow(run, r);
    if (top) offer_top(run, r, bytes);
    if (run.opt.quiet && !beside) return;
    std::string line;
    if (!run.opt.quiet) put_line(line, r, run);
    if (run.lines) {
        if (beside) {
            const std::string records = ipfix_flow_bytes(r, time);
            run.lines->line({r.ended_at, r.rank, r.refresh}, line, &records);
        } else {
            run.lines->line({r.ended_at, r.rank, r.refresh}, line);
        }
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

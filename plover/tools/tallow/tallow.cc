// tallow: the traffic of traces per interval of trace time, one row per
// interval: its start, the packets and wire bytes, and the packets and bytes
// matching each -f filter. Intervals without packets have their row of zeros,
// so the time axis has no gaps; a run of more than kMaxEmptyRun of them is
// one line that says how many there were, so no gap in a trace makes the
// table unbounded.
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli_output.h"
#include "cli_signals.h"
#include "filter.h"
#include "output.h"
#include "plover.h"

#ifndef TALLOW_VERSION
#define TALLOW_VERSION "0.0.0"
#endif

namespace {

using nanoseconds = __int128;
constexpr nanoseconds NS = 1000000000;

[[noreturn]] void usage_error(const std::string &what, const std::string &hint = "tallow --help lists the options") {
    fprintf(stderr, "tallow: %s (%s)\n", what.c_str(), hint.c_str());
    exit(1);
}

std::string format_names() {
    std::string names;
    for (const output_type_t *f : output_formats()) names += std::string(names.empty() ? "" : ", ") + f->name;
    return names;
}

void print_help() {
    printf(
        "Usage: tallow [options] URI...\n"
        "Prints the packets and bytes of the traces, read in order, per interval of\n"
        "trace time: one row per interval, empty intervals included. Intervals start at\n"
        "whole multiples of their length since the epoch.\n"
        "\n"
        "  -i, --interval SECONDS  the length of an interval (default 60; fractions allowed)\n"
        "  -f, --filter EXPR       two more columns: the packets and bytes matching the BPF\n"
        "                          expression EXPR (repeatable)\n"
        "  -o, --output FORMAT     %s (default txt)\n"
        "  -c, --count N           stop after N intervals\n"
        "      --time FORM         the Time column as epoch (seconds since the epoch, the\n"
        "                          default) or iso (ISO 8601, UTC)\n"
        "      --log               html: the chart's values on a logarithmic axis\n"
        "      --unit UNIT         html: the chart's bytes as bytes per interval (bytes,\n"
        "                          the default) or bits per second (bps)\n"
        "  -h, --help              this text\n"
        "      --version           the version\n",
        format_names().c_str());
}

double parse_interval(const char *text) {
    char *end;
    errno = 0;
    double seconds = strtod(text, &end);
    // from a microsecond, the finest resolution most captures have, to a few
    // centuries
    if (end == text || *end || errno || !(seconds >= 1e-6 && seconds <= 1e10))
        usage_error(std::string("bad interval '") + text + "': seconds from 0.000001 to 10000000000 expected");
    return seconds;
}

uint64_t parse_count(const char *text) {
    char *end;
    errno = 0;
    unsigned long long n = strtoull(text, &end, 10);
    if (end == text || *end || errno || n == 0 || *text == '-')
        usage_error(std::string("bad count '") + text + "': a positive whole number expected");
    return n;
}

nanoseconds floor_div(nanoseconds a, nanoseconds b) {
    nanoseconds q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr uint64_t kMaxEmptyRun = 1000;

// The decimals that tell the starts of intervals of that length apart:
// three for whole milliseconds, up to nine.
int time_decimals(nanoseconds interval) {
    int decimals = 3;
    for (nanoseconds unit = 1000000; decimals < 9 && interval % unit != 0; unit /= 10) decimals++;
    return decimals;
}

// A time in seconds with that many decimals, exact to the nanosecond (a
// double holds too few digits for nanoseconds of a present-day time).
std::string time_text(nanoseconds t, int decimals) {
    bool negative = t < 0;
    if (negative) t = -t;
    nanoseconds whole = t / NS, frac = t % NS;
    for (int d = 9; d > decimals; d--) frac /= 10;
    char buf[64];
    snprintf(buf, sizeof buf, "%s%llu.%0*llu", negative ? "-" : "", (unsigned long long)whole, decimals,
             (unsigned long long)frac);
    return buf;
}

// A time as ISO 8601 in UTC with that many decimals, exact to the nanosecond.
std::string iso_text(nanoseconds t, int decimals) {
    const nanoseconds whole = floor_div(t, NS);
    nanoseconds frac = t - whole * NS;
    for (int d = 9; d > decimals; d--) frac /= 10;
    time_t seconds = time_t(whole);
    struct tm tm;
    if (nanoseconds(seconds) != whole || !gmtime_r(&seconds, &tm)) return time_text(t, decimals);
    char buf[96];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%0*lluZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, decimals, (unsigned long long)frac);
    return buf;
}

// The counts of the interval being filled, and the output it goes to.
struct Table {
    output_data_t out{};
    std::vector<std::string> labels;
    std::vector<const char *> label_texts;
    std::vector<data_t> cells;
    std::vector<Filter> filters;

    nanoseconds interval = 60 * NS;
    int decimals = 3;           // of the Time column
    bool iso = false;           // --time iso
    nanoseconds start = 0;      // of the current interval
    bool started = false;
    uint64_t packets = 0, bytes = 0;
    std::vector<uint64_t> filter_packets, filter_bytes;
    uint64_t rows = 0, max_rows = 0;   // 0: no limit

    bool full() const { return max_rows && rows >= max_rows; }

    void flush_row() {
        if (iso) {
            set_text(cells[0], iso_text(start, decimals));
        } else if (decimals == 3) {
            cells[0].type = TYPE_time;
            nanoseconds whole = floor_div(start, NS);
            cells[0].d.d_time = double(whole) + double(start - whole * NS) / 1e9;
        } else {
            set_text(cells[0], time_text(start, decimals));
        }
        cells[1].type = TYPE_int;
        cells[1].d.d_int = packets;
        cells[2].type = TYPE_int;
        cells[2].d.d_int = bytes;
        for (size_t f = 0; f < filters.size(); f++) {
            cells[3 + 2 * f].type = TYPE_int;
            cells[3 + 2 * f].d.d_int = filter_packets[f];
            cells[4 + 2 * f].type = TYPE_int;
            cells[4 + 2 * f].d.d_int = filter_bytes[f];
        }
        out.format->flush(&out);
        rows++;
        packets = bytes = 0;
        std::fill(filter_packets.begin(), filter_packets.end(), 0);
        std::fill(filter_bytes.begin(), filter_bytes.end(), 0);
    }

    static void set_text(data_t &cell, const std::string &text) {
        cell.type = TYPE_str;
        cell.d.d_str = strdup(text.c_str());
        if (!cell.d.d_str) {
            fprintf(stderr, "tallow: out of memory\n");
            exit(1);
        }
    }

    // One line for a long run of empty intervals; they count as intervals.
    void skip_empty(uint64_t run) {
        if (max_rows && run > max_rows - rows) run = max_rows - rows;
        if (run <= kMaxEmptyRun) {
            for (uint64_t k = 0; k < run; k++) {
                flush_row();
                start += interval;
            }
            return;
        }
        set_text(cells[0], "skipped " + std::to_string(run) + " empty intervals");
        for (size_t i = 1; i < cells.size(); i++) set_text(cells[i], "");
        out.format->flush(&out);
        rows += run;
        start += nanoseconds(run) * interval;
    }

    // False when the count of intervals is reached: nothing more is read.
    bool add(const plover_packet_t *packet) {
        struct timespec ts = trace_get_timespec(packet);
        nanoseconds t = nanoseconds(ts.tv_sec) * NS + ts.tv_nsec;
        if (!started) {
            start = floor_div(t, interval) * interval;
            started = true;
        }
        // a packet earlier than the interval (the trace's clock went back,
        // or a later trace starts earlier) counts in the current one
        if (t >= start + interval) {
            flush_row();
            if (full()) return false;
            start += interval;
            // the intervals wholly before the packet's are empty
            nanoseconds empty = floor_div(t - start, interval);
            if (empty > 0) {
                skip_empty(empty > nanoseconds(UINT64_MAX) ? UINT64_MAX : uint64_t(empty));
                if (full()) return false;
            }
        }
        uint64_t wire = trace_get_wire_length(packet);
        packets++;
        bytes += wire;
        for (size_t f = 0; f < filters.size(); f++) {
            std::string why;
            int m = filters[f].matches(packet, &why);
            if (m < 0) {
                fprintf(stderr, "tallow: filter '%s': %s\n", filters[f].expression().c_str(), why.c_str());
                exit(1);
            }
            if (m) {
                filter_packets[f]++;
                filter_bytes[f] += wire;
            }
        }
        return true;
    }
};

// The trace, started; null after saying why.
plover_t *open_trace(const char *uri) {
    plover_t *trace = trace_create(uri);
    const char *failure = trace_is_err(trace) ? "opening trace file" : trace_start(trace) == -1 ? "starting trace" : nullptr;
    if (!failure) return trace;
    trace_perror(trace, "tallow: %s", failure);
    trace_destroy(trace);
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    enum { OPT_VERSION = 1000, OPT_TIME, OPT_LOG, OPT_UNIT };
    static const struct option long_options[] = {
        {"interval", required_argument, nullptr, 'i'},
        {"filter", required_argument, nullptr, 'f'},
        {"output", required_argument, nullptr, 'o'},
        {"count", required_argument, nullptr, 'c'},
        {"time", required_argument, nullptr, OPT_TIME},
        {"log", no_argument, nullptr, OPT_LOG},
        {"unit", required_argument, nullptr, OPT_UNIT},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    Table table;
    output_chart_options_t chart{};
    std::string format_name = "txt";
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":i:f:o:c:h", long_options, nullptr)) != -1) {
        switch (c) {
            case 'i': table.interval = nanoseconds(std::round(parse_interval(optarg) * 1e9)); break;
            case 'f': table.filters.emplace_back(optarg); break;
            case 'o': format_name = optarg; break;
            case 'c': table.max_rows = parse_count(optarg); break;
            case OPT_TIME:
                if (strcmp(optarg, "iso") && strcmp(optarg, "epoch"))
                    usage_error(std::string("bad time form '") + optarg + "': iso or epoch expected");
                table.iso = strcmp(optarg, "iso") == 0;
                break;
            case OPT_LOG: chart.log_scale = true; break;
            case OPT_UNIT:
                if (strcmp(optarg, "bytes") && strcmp(optarg, "bps"))
                    usage_error(std::string("bad unit '") + optarg + "': bytes or bps expected");
                chart.bits_per_second = strcmp(optarg, "bps") == 0;
                break;
            case 'h': print_help(); return finish_stdout("tallow", 0);
            case OPT_VERSION: printf("tallow %s\n", TALLOW_VERSION); return finish_stdout("tallow", 0);
            case ':': usage_error(std::string("option '") + argv[optind - 1] + "' needs an argument");
            default:
                if (optopt) usage_error(std::string("unknown option '-") + char(optopt) + "'");
                usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    table.decimals = time_decimals(table.interval);
    const output_type_t *format = output_find(format_name);
    if (!format) usage_error("unknown output format '" + format_name + "'", "formats: " + format_names());
    if (optind >= argc) usage_error("no trace given");
    for (Filter &f : table.filters) {
        std::string why;
        if (!f.check(&why)) {
            fprintf(stderr, "tallow: bad filter '%s': %s\n", f.expression().c_str(), why.c_str());
            return 1;
        }
    }

    std::string title;
    for (int i = optind; i < argc; i++) title += std::string(title.empty() ? "" : ", ") + argv[i];
    table.labels = {"Time", "Packets", "Bytes"};
    for (const Filter &f : table.filters) {
        table.labels.push_back(f.expression() + " packets");
        table.labels.push_back(f.expression() + " bytes");
    }
    for (const std::string &l : table.labels) table.label_texts.push_back(l.c_str());
    table.cells.assign(table.labels.size(), data_t{});
    table.filter_packets.assign(table.filters.size(), 0);
    table.filter_bytes.assign(table.filters.size(), 0);
    table.out.title = title.c_str();
    table.out.columns = int(table.labels.size());
    table.out.labels = table.label_texts.data();
    table.out.data = table.cells.data();
    table.out.format = format;
    table.out.chart = &chart;
    format->init(&table.out);

    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        perror("tallow: creating a packet");
        return 1;
    }
    int status = 0;
    bool more = true;
    // Ctrl-C or SIGTERM ends the reading as the end of the last trace would
    cli::catch_stop_signals(trace_interrupt);
    bool stopped = false, live = false;
    // a trace that fails ends the reading; the table still shows every
    // packet read before it
    for (int i = optind; i < argc && more && status == 0 && !stopped; i++) {
        plover_t *trace = open_trace(argv[i]);
        if (!trace) {
            status = 1;
            break;
        }
        int r;
        while (more && (r = trace_read_packet(trace, packet)) > 0) {
            more = table.add(packet);
            if (cli::stop_requested()) break;
        }
        if (more && (r < 0 || trace_is_err(trace))) {
            trace_perror(trace, "tallow: reading packets");
            status = 1;
        }
        if (cli::stop_requested()) {
            stopped = true;
            live = trace_get_format_type(trace) == TRACE_FORMAT_PCAP;
        }
        trace_destroy(trace);
    }
    trace_destroy_packet(packet);
    if (table.started && !table.full()) table.flush_row();
    format->destroy(&table.out);
    return finish_stdout("tallow", stopped ? cli::stopped_status(status, live) : status);
}

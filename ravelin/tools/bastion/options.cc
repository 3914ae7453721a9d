// bastion's options: the table of every option, the command line read into
// Options through it, and its errors.
//
// For developers: `bastion --list-options`, alone on the command line and
// not in --help, prints the table for bastion-cluster, one option a line:
// name, letter (- for none), "value" or "flag", and its role ("output",
// "reading", "stage" or "program"), separated by tabs.
#include "options.h"

#include <dirent.h>
#include <getopt.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_output.h"

namespace bastion {

// BASTION_VERSION has to expand to a string literal, since it is joined to "bastion " at compile
// time. The extern declaration in options.h gives this const external linkage; without it the name
// would be local to options.cc.
const char *const kVersion = "bastion " BASTION_VERSION;

// fmt is used as a printf format with exactly one argument, so it must hold exactly one %s. A
// message with nothing to fill in is passed as the argument of a plain "%s". Callers rely on the
// exit: they go on to use the value as checked, without a return after the call.
[[noreturn]] void usage_error(const char *fmt, const char *arg) {
    std::fprintf(stderr, "bastion: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, " (bastion --help lists the options)\n");
    std::exit(1);
}

namespace {

// What a take function returns to let parsing continue. parse_options hands every other value back
// as the exit status, and returns this same -1 itself when the run should proceed.
constexpr int kGoOn = -1;

// A whole number of decimal digits, at most max.
bool whole_number(const char *text, unsigned long long max, unsigned long long &n) {
    // strtoull alone is too lenient: it skips blanks and accepts a sign, so "-1" would wrap to a
    // huge number. The test of the first character rules out those and the empty string, and *end
    // rules out trailing text such as "12x".
    char *end;
    // strtoull leaves errno alone on success, so a stale value would make a good number fail. On
    // overflow it returns the largest value and sets ERANGE; when max is ~0ULL, as for -c, that is
    // the one sign of overflow. n is written even when the result is false.
    errno = 0;
    n = std::strtoull(text, &end, 10);
    return *text >= '0' && *text <= '9' && !*end && !errno && n <= max;
}

int take_local(Options &opt, const char *v) {
    // Checked here so that a bad network stops the command line before any trace is opened. The
    // option is repeatable, so each valid one is appended.
    if (!rvl_flows_local_valid(v)) usage_error("not an address or network: %s", v);
    opt.local.push_back(v);
    return kGoOn;
}

int take_output(Options &opt, const char *v) {
    if (!std::strcmp(v, "text"))
        opt.format = OUT_TEXT;
    else if (!std::strcmp(v, "csv"))
        opt.format = OUT_CSV;
    else if (!std::strcmp(v, "json"))
        opt.format = OUT_JSON;
    else
        usage_error("unknown output format %s (text, csv or json)", v);
    return kGoOn;
}

int take_time(Options &opt, const char *v) {
    // Both flags are assigned on each call, so the last --time wins: "--time iso --time ns" leaves
    // just ns_time set. "epoch" is the case where both are false.
    opt.iso_time = !std::strcmp(v, "iso");
    opt.ns_time = !std::strcmp(v, "ns");
    if (!opt.iso_time && !opt.ns_time && std::strcmp(v, "epoch") != 0)
        usage_error("unknown time form %s (epoch, iso or ns)", v);
    return kGoOn;
}

int take_fields(Options &opt, const char *v) {
    // A second --fields replaces the first list instead of adding to it, so naming the same field
    // in both is no duplicate.
    opt.fields.clear();
    const std::string list = v;
    // The bound is <= so that the empty piece after a trailing comma is also looked up, not
    // dropped. For "a,b" (size 3) the pieces start at 0 and 2, then at becomes 4 and the loop
    // ends; for "a," (size 2) the second piece starts at 2 and is empty.
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(at, end - at);
        const rvl_flows_field_t *f = rvl_flows_field_named(name.c_str());
        if (!f) usage_error("--fields: no field named \"%s\" (the header names them)", name.c_str());
        // Fields are compared by pointer, which works as long as the lookup gives the same
        // descriptor each time for a name.
        for (const rvl_flows_field_t *had : opt.fields)
            if (had == f) usage_error("--fields: %s is named twice", name.c_str());
        opt.fields.push_back(f);
        at = end + 1;
    }
    return kGoOn;
}

int take_read(Options &opt, const char *v) {
    if (!*v) usage_error("%s", "-r needs a file name");
    // -r and -i append to the same list, so their order on the command line is kept. parse_options
    // adds the names after the options later, which puts those last.
    opt.uris.push_back(v);
    return kGoOn;
}

int take_interface(Options &opt, const char *v) {
    if (!*v) usage_error("%s", "-i needs an interface name");
    // The prefix turns the bare interface name into a capture URI, so from here on a live
    // interface is one more entry among the traces.
    opt.uris.push_back(std::string("pcapint:") + v);
    return kGoOn;
}

// -i without a name: the interfaces there are.
[[noreturn]] void list_interfaces() {
    // Reached from parse_options when -i or --interface is the last word and has no value. It ends
    // as a usage error, with exit status 1, and not as a successful listing.
    std::vector<std::string> names;
    // If the folder can't be opened, names stays empty and the message says "none found". Skipping
    // names that begin with a dot drops the "." and ".." entries.
    if (DIR *d = opendir("/sys/class/net")) {
        while (const struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives entries in no set order; sorting makes the message the same from run to run.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names) all += (all.empty() ? "" : ", ") + n;
    usage_error("-i needs an interface: %s", all.empty() ? "none found" : all.c_str());
}

// Shared by the options that name a file or folder; the lambdas in kOptionTable choose the field
// and the message. An empty name must be refused, because an empty string in these fields means
// the option was not given, as the tests in check_stages show.
int take_file(std::string &to, const char *v, const char *empty) {
    if (!*v) usage_error("%s", empty);
    to = v;
    return kGoOn;
}

int take_ipfix(Options &opt, const char *v) {
    // The prefix is compared first, so v + 4 lies within the string when strchr reads it. The
    // second colon separates host and port: "udp:4739" is refused, "udp:localhost:4739" is taken.
    // The text is kept whole, prefix included.
    if (std::strncmp(v, "udp:", 4) != 0 || !std::strchr(v + 4, ':'))
        usage_error("--ipfix takes udp:HOST:PORT, not %s", v);
    opt.ipfix = v;
    return kGoOn;
}

int take_ipfix_time(Options &opt, const char *v) {
    // The value is checked before it is reduced to a bool, since otherwise any word but "ns" would
    // count as ms.
    if (std::strcmp(v, "ms") != 0 && std::strcmp(v, "ns") != 0)
        usage_error("--ipfix-time takes ms or ns, not %s", v);
    opt.ipfix_ns = !std::strcmp(v, "ns");
    return kGoOn;
}

int take_ipfix_records(Options &opt, const char *v) {
    if (std::strcmp(v, "ms") != 0 && std::strcmp(v, "ns") != 0)
        usage_error("--ipfix-records takes ms or ns, not %s", v);
    // Kept as text, unlike --ipfix-time, because three states are needed: empty for not given,
    // "ms" and "ns". parse_options tests for the empty one.
    opt.ipfix_records = v;
    return kGoOn;
}

int take_jobs(Options &opt, const char *v) {
    unsigned long long n;
    // The upper bound of 64 also makes the cast to unsigned lossless. Zero passes whole_number, so
    // it needs its own test.
    if (!whole_number(v, 64, n) || n < 1) usage_error("-j takes a number of processes from 1 to 64, not %s", v);
    opt.jobs = unsigned(n);
    return kGoOn;
}

// A size in bytes, with an optional K, M or G (powers of 1024).
int take_split_size(Options &opt, const char *v) {
    unsigned long long n = 0;
    size_t len = std::strlen(v);
    // shift stays 0 without a suffix, and then also tells the next step to keep the last character
    // as a digit.
    unsigned shift = 0;
    if (len > 0) {
        switch (v[len - 1]) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: break;
        }
    }
    // For "256M" this is "256" with a shift of 20, giving 256 * 1048576 = 268435456 bytes. A lone
    // "M" leaves an empty string, which whole_number refuses.
    const std::string digits(v, shift ? len - 1 : len);
    // The limit is lowered by the shift so that n << shift can't pass 2^62 and fits an int64_t.
    // With G it is 2^32, so "4294967296G" is the largest value taken with that suffix.
    const unsigned long long limit = (1ULL << 62) >> shift;
    if (!whole_number(digits.c_str(), limit, n) || n < 1)
        usage_error("--split-size takes a size in bytes from 1 on (with K, M or G), not %s", v);
    opt.split_size = int64_t(n << shift);
    // Recorded separately because an explicit 256M equals the default value and could not be told
    // from it otherwise.
    opt.split_size_given = true;
    return kGoOn;
}

int take_count(Options &opt, const char *v) {
    unsigned long long n;
    // Zero is refused because a count of 0 in Options means no limit.
    if (!whole_number(v, ~0ULL, n) || n < 1) usage_error("-c takes a number of packets from 1 on, not %s", v);
    opt.count = n;
    return kGoOn;
}

int take_duration(Options &opt, const char *v) {
    char *end;
    errno = 0;
    double secs = std::strtod(v, &end);
    // end == v means no number was read, and *end means text follows it. !(secs > 0) is written
    // this way round so that NaN fails too, along with 0 and negatives; the upper bound stops
    // infinity. Fractions such as "0.5" are accepted.
    if (end == v || *end || errno || !(secs > 0) || secs > 1e9)
        usage_error("--duration takes seconds above 0 (at most 1e9), not %s", v);
    opt.duration = secs;
    return kGoOn;
}

int take_filter(Options &opt, const char *v) {
    // has_filter records that -f was given whatever its text, so an empty expression is not
    // mistaken for no filter.
    opt.has_filter = true;
    opt.filter = v;
    return kGoOn;
}

// Used by the --map-to, --reduce-to and --merge lambdas. It has static storage, so they can name
// it without a capture; a lambda that captured something would not convert to the plain function
// pointer in OptionSpec::take.
const char *const kStageNeedsName = "a stage of a cluster run needs a file or folder name";

int take_partitions(Options &opt, const char *v) {
    unsigned long long n;
    // Zero is refused here because check_stages reads partitions == 0 as not given.
    if (!whole_number(v, 4096, n) || n < 1) usage_error("--partitions takes a number from 1 to 4096, not %s", v);
    opt.partitions = unsigned(n);
    return kGoOn;
}

int take_partition(Options &opt, const char *v) {
    unsigned long long n;
    // K can't be compared with P yet, as --partitions may come later on the command line;
    // check_stages does that once everything is read. Zero is a valid partition, which is why the
    // field's value for not given is -1.
    if (!whole_number(v, 4096, n)) usage_error("--partition takes a partition's number, not %s", v);
    opt.partition = long(n);
    return kGoOn;
}

// START:END:OFFSET:FRAME, as --plan-ranges prints a range.
int take_map_range(Options &opt, const char *v) {
    const char *p = v;
    // The first three parts end at a colon and the fourth takes the rest, so a fifth part leaves a
    // colon in it and fails as a number. "100:200:100:3" fills map_range with 100, 200, 100 and 3.
    for (int k = 0; k < 4; k++) {
        const char *colon = std::strchr(p, ':');
        const std::string part = k < 3 ? std::string(p, colon ? size_t(colon - p) : 0) : std::string(p);
        unsigned long long n;
        // A missing colon among the first three parts is an error even if the text before the end
        // is a number. The INT64_MAX limit keeps the cast below exact.
        if ((k < 3 && !colon) || !whole_number(part.c_str(), uint64_t(INT64_MAX), n))
            usage_error("--map-range takes START:END:OFFSET:FRAME, a line of --plan-ranges, not %s", v);
        opt.map_range[k] = int64_t(n);
        p = colon ? colon + 1 : p;
    }
    // The range must not be empty, so END lies above START, and FRAME may not exceed START.
    // "200:200:0:0" fails the first test and "0:50:0:1" the second.
    if (opt.map_range[1] <= opt.map_range[0] || opt.map_range[3] > opt.map_range[0])
        usage_error("--map-range takes START:END:OFFSET:FRAME, a line of --plan-ranges, not %s", v);
    opt.has_map_range = true;
    return kGoOn;
}

int take_map_from(Options &opt, const char *v) {
    unsigned long long n;
    // Offset 0 is valid, so -1 in map_from stands for not given and check_stages tests for >= 0.
    if (!whole_number(v, uint64_t(INT64_MAX), n)) usage_error("--map-from takes an offset in bytes, not %s", v);
    opt.map_from = int64_t(n);
    return kGoOn;
}

int take_help(Options &, const char *) {
    // the text is longer than a buffer: a write may fail on the way
    errno = 0;
    // The value returned afterwards is an exit status, so parse_options stops here: options after
    // --help are not looked at, while a wrong one before it has already ended the program.
    print_help();
    // A write that failed during print_help leaves stdout's error flag set. errno is passed on
    // just in that case, since it may have been changed by a call that did not fail the output.
    return finish_stdout("bastion", 0, std::ferror(stdout) ? errno : 0);
}

int take_version(Options &, const char *) {
    std::printf("%s\n", kVersion);
    return finish_stdout("bastion", 0);
}

using R = OptionRole;

}  // namespace

// Each row is positional: name, letter, value, role, help, then flag, flows, take, heading and
// note. A row fills one of flag, flows and take, and a row whose value is named needs take. The
// order is that of --help, and parse_options uses a row's index as its getopt code. The vector is
// built during start-up, so static initializers in other files must not read it.
const std::vector<OptionSpec> kOptionTable = {
    {"output", 'o', "FORMAT", R::OUTPUT,
     "text (tab-separated, the default), csv (RFC 4180, CR LF)\n"
     "or json (JSON Lines)",
     nullptr, nullptr, take_output, "Output:"},
    {"summary", 's', nullptr, R::OUTPUT,
     "after the flows, a table per protocol and the packets\n"
     "that belong to no flow (with csv or json: on standard error)",
     &Options::summary},
    {"summary-file", 0, "FILE", R::OUTPUT, "the summary as one JSON document in FILE", nullptr, nullptr,
     [](Options &opt, const char *v) { return take_file(opt.summary_file, v, "--summary-file needs a file name"); }},
    {"report", 0, "FILE", R::OUTPUT,
     "an HTML page in FILE: bytes per protocol over time, the\n"
     "protocols' shares by bytes and by flows as bar charts, the\n"
     "packets in no flow by reason, the 20 largest flows, the\n"
     "inputs and options (no script, nothing from the network)",
     nullptr, nullptr,
     [](Options &opt, const char *v) { return take_file(opt.report, v, "--report needs a file name"); }},
    {"ipfix", 0, "COLLECTOR", R::EXPORT,
     "also export every ended flow to the IPFIX collector at\n"
     "udp:HOST:PORT: two records a flow (the client's and the\n"
     "server's packets), the protocol as applicationName and its\n"
     "category as applicationCategoryName; the summary counts what\n"
     "was sent (with -j and in a cluster run the same export as of\n"
     "one process)",
     nullptr, nullptr, take_ipfix},
    {"ipfix-file", 0, "FILE", R::EXPORT, "the same records as an IPFIX file in FILE", nullptr, nullptr,
     [](Options &opt, const char *v) { return take_file(opt.ipfix_file, v, "--ipfix-file needs a file name"); }},
    {"ipfix-time", 0, "UNIT", R::EXPORT,
     "the records' start and end in ms (flowStartMilliseconds,\n"
     "the default) or ns (flowStartNanoseconds, in templates 258\n"
     "and 259)",
     nullptr, nullptr, take_ipfix_time},
    {"explain", 0, nullptr, R::OUTPUT,
     "two more fields per flow: the priority of the module that\n"
     "named it (255: none did) and also_matched, every other module\n"
     "that accepts the flow, in walk order (text and csv: joined by\n"
     "|; json: an array); the summary counts such flows per protocol",
     &Options::explain},
    {"quiet", 'q', nullptr, R::OUTPUT, "no per-flow lines (with -s: the summary alone)", &Options::quiet},
    {"time", 0, "FORM", R::OUTPUT,
     "first_seen and last_seen as epoch seconds (the default),\n"
     "iso (ISO 8601 UTC, 2026-12-18T22:51:37.123456Z) or ns\n"
     "(whole nanoseconds since the epoch, durations too)",
     nullptr, nullptr, take_time},
    {"fields", 0, "LIST", R::OUTPUT,
     "only these fields, in this order (names as the header has\n"
     "them, joined by commas), in every format",
     nullptr, nullptr, take_fields},
    {"no-header", 0, nullptr, R::OUTPUT, "no header line (text and csv)", &Options::no_header},
    {"line-buffered", 0, nullptr, R::OUTPUT,
     "write each flow line out at once (the default on a terminal\n"
     "and for a live capture)",
     &Options::line_buffered},
    {"progress", 0, nullptr, R::PROGRAM, "a progress line on standard error even when it is not a terminal",
     &Options::progress},
    {"list-modules", 0, nullptr, R::PROGRAM, "the registered modules in walk order, and exit", &Options::list},

    {"count", 'c', "N", R::READING, "stop after N packets read, then finish as at the end", nullptr, nullptr,
     take_count, "Input:"},
    {"read", 'r', "FILE", R::READING, "read the trace FILE (repeatable; before the traces named after\nthe options)",
     nullptr, nullptr, take_read},
    {"interface", 'i', "IFACE", R::READING,
     "capture live on IFACE, as pcapint:IFACE (-i alone lists the\ninterfaces)",
     nullptr, nullptr, take_interface},
    {"duration", 0, "SECONDS", R::READING,
     "stop after that much time from the start of reading, then\n"
     "finish as at the end (for a live capture; a file or pipe\n"
     "stops at its next packet)",
     nullptr, nullptr, take_duration},
    {"filter", 'f', "EXPR", R::OUTPUT,
     "only packets that match the BPF expression become flows;\n"
     "the summary counts the others",
     nullptr, nullptr, take_filter, nullptr,
     "  Ctrl-C or SIGTERM stop the reading the same way (a second Ctrl-C ends at once);\n"
     "  the exit status is then 130 or 143 for a file, 0 for a live capture"},

    {"local", 'l', "CIDR", R::OUTPUT,
     "a local network (repeatable): packets from it are outbound;\n"
     "without it the capture's direction, else the server port, decides",
     nullptr, nullptr, take_local, "Direction:"},

    // the flow manager's flags, named as the handle's options
    {"anystart", 0, nullptr, R::OUTPUT,
     "TCP connections already open when the capture began become\n"
     "flows (turns --timewait on unless --no-timewait is given)",
     nullptr, &rvl_flows_options_t::anystart, nullptr, "Flows:"},
    {"timewait", 0, nullptr, R::OUTPUT, "a closed TCP connection waits 120 s before it ends", nullptr,
     &rvl_flows_options_t::timewait},
    {"no-timewait", 0, nullptr, R::OUTPUT, "closed TCP connections end at once, even with --anystart", nullptr,
     &rvl_flows_options_t::no_timewait},
    {"short-udp", 0, nullptr, R::OUTPUT, "UDP flows with one outbound packet end after 10 s", nullptr,
     &rvl_flows_options_t::short_udp},
    {"vlan", 0, nullptr, R::OUTPUT, "the outermost VLAN tag is part of a flow's key", nullptr,
     &rvl_flows_options_t::vlan},
    {"ignore-rfc1918", 0, nullptr, R::OUTPUT, "leave out IPv4 packets to or from private addresses", nullptr,
     &rvl_flows_options_t::ignore_rfc1918},
    {"no-ipv4", 0, nullptr, R::OUTPUT, "leave out IPv4 packets", nullptr, &rvl_flows_options_t::no_ipv4},
    {"no-ipv6", 0, nullptr, R::OUTPUT, "leave out IPv6 packets", nullptr, &rvl_flows_options_t::no_ipv6},
    {"ignore-icmp-errors", 0, nullptr, R::OUTPUT, "ICMP errors do not end the flows they quote", nullptr,
     &rvl_flows_options_t::ignore_icmp_errors},
    {"jobs", 'j', "N", R::READING,
     "name the flows in N worker processes (1 to 64, default 1);\n"
     "the output is the same as with one",
     nullptr, nullptr, take_jobs},
    {"split-size", 0, "SIZE", R::READING,
     "with -j, a pcap or pcapng file is read in ranges of SIZE\n"
     "bytes (K, M or G: powers of 1024; default 256M), one reader\n"
     "for each job",
     nullptr, nullptr, take_split_size},

    {"map-to", 0, "FOLDER", R::STAGE,
     "read the one trace given and write its packets into FOLDER,\n"
     "each to the partition of its flow",
     nullptr, nullptr, [](Options &opt, const char *v) { return take_file(opt.map_to, v, kStageNeedsName); },
     "Stages of a run on a cluster (bastion-cluster runs them; the output is the same as\n"
     "of one process over the traces in order):"},
    {"reduce-to", 0, "FILE", R::STAGE,
     "with --partition: name the flows of that partition from the\n"
     "map FOLDERs given in trace order, into FILE",
     nullptr, nullptr, [](Options &opt, const char *v) { return take_file(opt.reduce_to, v, kStageNeedsName); }},
    {"merge", 0, "FOLDER", R::STAGE,
     "print the flows and summary of the reduced files in FOLDER\n"
     "(reduced-0000 ...) for the traces given",
     nullptr, nullptr, [](Options &opt, const char *v) { return take_file(opt.merge, v, kStageNeedsName); }},
    {"partitions", 0, "P", R::STAGE, "how many partitions (1 to 4096)", nullptr, nullptr, take_partitions},
    {"partition", 0, "K", R::STAGE, "the partition a reduce names (0 to P-1)", nullptr, nullptr, take_partition},
    {"plan-ranges", 0, nullptr, R::STAGE,
     "print the byte ranges of the one trace given, one\n"
     "START:END:OFFSET:FRAME a line (for --map-range), by --split-size",
     &Options::plan_ranges},
    {"map-range", 0, "RANGE", R::STAGE,
     "with --map-to: map only that range of the trace (a line that\n"
     "--plan-ranges prints), its packets numbered from its first",
     nullptr, nullptr, take_map_range},
    {"map-from", 0, "OFFSET", R::STAGE,
     "with --map-range: begin at OFFSET, where the range before\n"
     "ended, instead of searching for the first record",
     nullptr, nullptr, take_map_from},
    {"map-walk", 0, nullptr, R::STAGE,
     "with --map-range (pcapng): the sections and interfaces walked\n"
     "from the file's start up to the range", &Options::map_walk},
    {"ipfix-records", 0, "UNIT", R::STAGE,
     "a reduce writes each flow's IPFIX records beside its line,\n"
     "their times in ms or ns, for a merge that exports them",
     nullptr, nullptr, take_ipfix_records},

    {"help", 'h', nullptr, R::PROGRAM, "this text", nullptr, nullptr, take_help},
    {"version", 0, nullptr, R::PROGRAM, "the version", nullptr, nullptr, take_version},
};

namespace {

// The table for bastion-cluster (see the top of this file).
int list_options() {
    // Indexed by the numeric value of OptionRole, so the order must follow the enum, and a new
    // role needs its word here. The --ipfix row, for example, prints as "ipfix", "-", "value",
    // "export".
    static const char *const roles[] = {"output", "reading", "stage", "program", "export"};
    for (const OptionSpec &o : kOptionTable)
        std::printf("%s\t%c\t%s\t%s\n", o.name, o.letter ? o.letter : '-', o.value ? "value" : "flag",
                    roles[int(o.role)]);
    return finish_stdout("bastion", 0);
}

// The stages of a cluster run go one at a time, with their partitions; the
// other runs take none of it. traces: the names after the options.
void check_stages(const Options &opt, int traces) {
    // These checks wait until the whole command line is read, so the options can come in any
    // order. The range options are tested first, so --map-range without --map-to gets this message
    // whatever other stage is named.
    if ((opt.has_map_range || opt.map_from >= 0 || opt.map_walk) && opt.map_to.empty())
        usage_error("%s", "--map-range, --map-from and --map-walk belong to --map-to");
    if ((opt.map_from >= 0 || opt.map_walk) && !opt.has_map_range)
        usage_error("%s", "--map-from and --map-walk need --map-range");
    // Each term is a bool that counts as 0 or 1, so the sum is the number of stages asked for.
    const int stages = !opt.map_to.empty() + !opt.reduce_to.empty() + !opt.merge.empty() + opt.plan_ranges;
    if (stages > 1)
        usage_error("%s", "--map-to, --reduce-to, --merge and --plan-ranges are separate stages: one at a time");
    if (opt.plan_ranges) {
        // The defaults stand for not given: 0 partitions, partition -1, one job, no count and no
        // duration. An explicit "-j 1" is therefore accepted.
        if (opt.partitions || opt.partition >= 0 || opt.jobs > 1 || opt.count || opt.duration > 0)
            usage_error("%s", "--plan-ranges takes only --split-size");
        if (traces != 1) usage_error("%s", "--plan-ranges reads exactly one trace");
    } else if (stages) {
        // Tested before the --reduce-to check below, which compares K with P and needs a P that
        // was given.
        if (!opt.partitions) usage_error("%s", "a stage of a cluster run needs --partitions");
        if (opt.jobs > 1 || opt.count || opt.duration > 0)
            usage_error("%s", "a stage of a cluster run does not take -j, -c or --duration");
        // traces includes those from -r and -i as well as the names after the options, so "-r a b"
        // counts as two.
        if (!opt.map_to.empty() && traces != 1) usage_error("%s", "--map-to reads exactly one trace");
        // With --partitions 8, K may be 0 to 7. The test for a negative K also catches a missing
        // --partition. This is where a K of 4096, which take_partition lets through, is refused,
        // as P is at most 4096.
        if (!opt.reduce_to.empty() && (opt.partition < 0 || opt.partition >= long(opt.partitions)))
            usage_error("%s", "--reduce-to needs --partition K with K below --partitions");
    } else if (opt.partitions || opt.partition >= 0) {
        // Reached when no stage was named, so a partition option would have no effect on the run.
        usage_error("%s", "--partitions and --partition belong to --map-to, --reduce-to or --merge");
    }
}

}  // namespace

int parse_options(int argc, char **argv, Options &opt) {
    // Handled before getopt and left out of kOptionTable, which keeps it out of --help. With any
    // other word beside it, it goes to getopt and is reported as an unknown option.
    if (argc == 2 && !std::strcmp(argv[1], "--list-options")) return list_options();

    // getopt's tables from ours: an option without a letter answers its index
    // past any letter
    constexpr int kNoLetter = 256;
    std::vector<struct option> long_options;
    // The leading colon makes getopt return ':' for a missing argument instead of '?', which lets
    // the loop below tell it from an unknown option.
    std::string letters = ":";
    for (size_t i = 0; i < kOptionTable.size(); i++) {
        const OptionSpec &o = kOptionTable[i];
        const int has_arg = o.value ? required_argument : no_argument;
        // getopt_long returns this number for the long name. An option with a letter gives the
        // letter, so both spellings meet in one case; "summary-file", at index 2 and without a
        // letter, gives 258.
        long_options.push_back({o.name, has_arg, nullptr, o.letter ? o.letter : kNoLetter + int(i)});
        // A colon after a letter tells getopt that it takes a value. The first two rows make the
        // string ":o:s".
        if (o.letter) letters += o.value ? std::string{o.letter, ':'} : std::string{o.letter};
    }
    // getopt_long finds the end of the array by this all-zero entry.
    long_options.push_back({nullptr, 0, nullptr, 0});

    // Stops getopt from printing its own messages, so that errors come from usage_error in one
    // form.
    opterr = 0;
    int c;
    // GNU getopt_long moves the names that are not options to the end of argv as it goes, so
    // traces may stand between options. When it returns -1, optind is the first of them.
    while ((c = getopt_long(argc, argv, letters.c_str(), long_options.data(), nullptr)) != -1) {
        const OptionSpec *o = nullptr;
        if (c >= kNoLetter) {
            // Undoes the sum made when long_options was filled; it holds as long as both go by the
            // same index into kOptionTable.
            o = &kOptionTable[size_t(c - kNoLetter)];
        } else if (c != ':' && c != '?') {
            // ':' and '?' are kept out of this search and leave o null, which leads to the error
            // branches below.
            for (const OptionSpec &each : kOptionTable)
                if (each.letter == c) o = &each;
        }
        if (o && o->take) {
            // optarg is null for an option without a value. take_help and take_version are called
            // that way and ignore it.
            const int done = o->take(opt, optarg);
            if (done != kGoOn) return done;
        } else if (o && o->flag) {
            // flag is a pointer to a member of Options, so a plain flag needs no function of its
            // own. Giving it twice changes nothing.
            opt.*(o->flag) = true;
        } else if (o && o->flows) {
            opt.flows.*(o->flows) = true;
        } else if (c == ':' && optopt == 'i') {
            // optopt holds the letter for --interface too, since its long entry carries 'i', so
            // both spellings list the interfaces.
            list_interfaces();
        } else if (c == ':') {
            // A missing argument means the option was the last word, and optind has already moved
            // past it, so argv[optind - 1] is that word as typed.
            usage_error("option %s needs an argument", argv[optind - 1]);
        } else {
            const char *bad = argv[optind - 1];
            // For an unknown letter getopt puts it in optopt, and the message names it alone:
            // "-sX" is reported as "-X". For an unknown long option optopt is 0 and the whole word
            // is shown.
            char shortopt[3] = {'-', char(optopt), 0};
            usage_error("unknown option %s", optopt ? shortopt : bad);
        }
    }
    // Returns before the checks below, as listing the modules needs no trace and no complete set
    // of stage options.
    if (opt.list) return kGoOn;
    // uris holds just the -r and -i entries at this point, so the names left in argv are added to
    // the count. Appending those first would count them twice.
    check_stages(opt, argc - optind + int(opt.uris.size()));
    // in a cluster run the merge exports what the reduces encoded
    const bool ipfix = !opt.ipfix.empty() || !opt.ipfix_file.empty();
    if (ipfix && (!opt.map_to.empty() || !opt.reduce_to.empty()))
        usage_error("%s", "--ipfix and --ipfix-file export from the merge of a cluster run: a reduce takes --ipfix-records");
    // Needed because the option has no effect outside a reduce; it is refused instead of being
    // silently ignored.
    if (!opt.ipfix_records.empty() && opt.reduce_to.empty())
        usage_error("%s", "--ipfix-records belongs to --reduce-to");
    if (!opt.ipfix.empty() && !opt.ipfix_file.empty())
        usage_error("%s", "--ipfix and --ipfix-file: one at a time");
    // With --reduce-to the names are map folders and not traces, hence the two messages.
    // --plan-ranges and --map-to have already been held to exactly one trace by check_stages.
    if (optind >= argc && opt.uris.empty())
        usage_error("%s", opt.reduce_to.empty() ? "no trace given" : "no map folder given");
    // Appended after the -r and -i entries, in the order typed. For a reduce this order matters,
    // as its map folders are to be given in trace order.
    for (int i = optind; i < argc; i++) opt.uris.push_back(argv[i]);
    return kGoOn;
}

}  // namespace bastion

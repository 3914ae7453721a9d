// bastion's options: what the command line asks of a run, how it is read,
// and the --help text.
#ifndef BASTION_OPTIONS_H
#define BASTION_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ravelin_flows.h"

namespace bastion {

extern const char *const kVersion;

enum OutputFormat { OUT_TEXT, OUT_CSV, OUT_JSON };

struct Options {
    std::vector<std::string> local;   // -l, as given (checked as the flow-naming API reads them)
    OutputFormat format = OUT_TEXT;
    bool summary = false;
    bool quiet = false;
    bool progress = false;
    // the flow manager's flags (--anystart ...), as the handle takes them;
    // its other fields stay empty here
    rvl_flows_options_t flows = {};
    unsigned jobs = 1;   // processes that identify flows (-j)
    int64_t split_size = int64_t(256) << 20;   // --split-size: the ranges -j reads a file in
    bool split_size_given = false;             // else -j chooses smaller ranges for small traces
    bool line_buffered = false;
    uint64_t count = 0;      // -c: packets to read, 0 for every one
    double duration = 0;     // --duration: seconds of reading, 0 for no limit
    bool has_filter = false;
    std::string filter;      // -f: a BPF expression
    bool iso_time = false;   // --time iso
    bool ns_time = false;    // --time ns
    // --fields: the fields printed, in their order; empty for every one
    std::vector<const rvl_flows_field_t *> fields;
    bool no_header = false;  // --no-header
    std::string summary_file;
    std::string report;      // --report: the HTML page
    std::string ipfix;       // --ipfix: udp:HOST:PORT of an IPFIX collector
    std::string ipfix_file;  // --ipfix-file: an IPFIX file
    bool ipfix_ns = false;   // --ipfix-time ns: the records' times in nanoseconds
    bool explain = false;    // --explain: the naming module's priority and the others that match
    bool list = false;       // --list-modules
    // the stages of a cluster run (bastion-cluster drives them)
    std::string map_to;      // --map-to: the folder of one trace's map
    std::string reduce_to;   // --reduce-to: the file of one partition's flow lines
    std::string merge;       // --merge: the folder of the partitions' files
    unsigned partitions = 0;
    long partition = -1;
    std::string ipfix_records;   // --ipfix-records: a reduce's IPFIX records, "ms" or "ns"
    bool plan_ranges = false;   // --plan-ranges: print the ranges of one trace
    // --map-range START:END:OFFSET:FRAME (a line of --plan-ranges): the map
    // reads that range alone; --map-from and --map-walk as trace_range_open
    bool has_map_range = false;
    int64_t map_range[4] = {0, 0, 0, 0};
    int64_t map_from = -1;
    bool map_walk = false;
    std::vector<std::string> uris;   // the traces, or with --reduce-to the map folders
};

// What an option is to bastion-cluster: one that shapes the output is
// passed on to every stage; one of the export (--ipfix ...) to the merge
// alone; one of how a single process reads (-c, -j) and one of the stages
// are bastion's alone; the others (--help, --progress ...) are each
// program's own.
enum class OptionRole { OUTPUT, READING, STAGE, PROGRAM, EXPORT };

// One of bastion's options: the parser, --help, the summary file, the
// report and bastion-cluster all read them from kOptionTable.
struct OptionSpec {
    const char *name;    // --name
    char letter;         // -l, or 0
    const char *value;   // the value's name in --help (FORMAT), nullptr for a flag
    OptionRole role;
    const char *help;    // --help's text, its lines joined by \n
    // A flag sets one of these; an option with a value, and --help and
    // --version, are taken by take (-1 to go on, else the exit status).
    bool Options::*flag = nullptr;
    bool rvl_flows_options_t::*flows = nullptr;   // one of the flow manager's flags
    int (*take)(Options &, const char *value) = nullptr;
    const char *heading = nullptr;   // --help's lines before it (a section's title)
    const char *note = nullptr;      // and after it
};

// Every option, in the order of --help.
extern const std::vector<OptionSpec> kOptionTable;

// Reads the command line into opt. Returns -1 to go on with the run, else
// the exit status of a run that is over (--help, --version); a wrong option
// ends the program after saying so.
int parse_options(int argc, char **argv, Options &opt);
// The --help text, on standard output.
void print_help();

[[noreturn]] void usage_error(const char *fmt, const char *arg);

}  // namespace bastion

#endif

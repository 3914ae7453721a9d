// bastion's options: what the command line asks of a run, how it is read,
// and the --help text.
#ifndef BASTION_OPTIONS_H
#define BASTION_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bastion {

extern const char *const kVersion;

enum OutputFormat { OUT_TEXT, OUT_CSV, OUT_JSON };

struct Options {
    std::vector<std::string> local;   // -l, as given (checked as the flow-naming API reads them)
    OutputFormat format = OUT_TEXT;
    bool summary = false;
    bool quiet = false;
    bool progress = false;
    bool anystart = false;
    bool timewait = false;
    bool no_timewait = false;
    bool short_udp = false;
    bool vlan = false;
    bool ignore_rfc1918 = false;
    bool no_ipv4 = false;
    bool no_ipv6 = false;
    bool ignore_icmp_errors = false;
    unsigned jobs = 1;   // processes that identify flows (-j)
    bool line_buffered = false;
    uint64_t count = 0;      // -c: packets to read, 0 for every one
    double duration = 0;     // --duration: seconds of reading, 0 for no limit
    bool has_filter = false;
    std::string filter;      // -f: a BPF expression
    bool iso_time = false;   // --time iso
    std::string summary_file;
    std::string report;      // --report: the HTML page
    bool explain = false;    // --explain: the naming module's priority and the others that match
    bool list = false;       // --list-modules
    // the stages of a cluster run (bastion-cluster drives them)
    std::string map_to;      // --map-to: the folder of one trace's map
    std::string reduce_to;   // --reduce-to: the file of one partition's flow lines
    std::string merge;       // --merge: the folder of the partitions' files
    unsigned partitions = 0;
    long partition = -1;
    std::vector<std::string> uris;   // the traces, or with --reduce-to the map folders
};

// Reads the command line into opt. Returns -1 to go on with the run, else
// the exit status of a run that is over (--help, --version); a wrong option
// ends the program after saying so.
int parse_options(int argc, char **argv, Options &opt);
// The --help text, on standard output.
void print_help();

[[noreturn]] void usage_error(const char *fmt, const char *arg);

}  // namespace bastion

#endif

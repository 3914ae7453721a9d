// gannet: reads traces in order and writes the text reports of the chosen
// report modules, one file each, into the current directory (or -d DIR).
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_output.h"
#include "cli_signals.h"
#include "index_html.h"
#include "report_util.h"

#ifndef GANNET_VERSION
// Used only when the build passes no GANNET_VERSION of its own; --version prints it.
#define GANNET_VERSION "0.0.0"
#endif

using gannet::module_t;

namespace {

// Ends the process with status 1 and does not return. Callers rely on that: choose_modules uses
// the looked-up module right after its check, and the ':' case in main has no break.
[[noreturn]] void usage_error(const std::string &what, const char *hint = "gannet --help lists the options") {
    fprintf(stderr, "gannet: %s (%s)\n", what.c_str(), hint);
    exit(1);
}

void print_help() {
    printf(
        "Usage: gannet [options] URI...\n"
        "Reads the traces in order and writes one text report per module into the\n"
        "current directory. A URI is a trace file (plain or compressed, - for standard\n"
        "input) or format:data, for example pcapfile:x.pcap.\n"
        "\n"
        "  -m, --modules LIST      comma-separated modules to run (default: all of them)\n"
        "  -d, --directory DIR     write the reports into DIR, creating it if needed\n"
        "      --html              also index.html beside them: charts of what they count\n"
        "                          and a link to each\n"
        "      --list              the modules and the report each writes\n"
        "  -h, --help              this text\n"
        "      --version           the version\n");
}

void print_list() {
    for (size_t i = 0; i < gannet::module_count; i++)
        printf("%-10s %s\n", gannet::modules[i].name, gannet::modules[i].file);
}

// Matches the whole name, case included. The result points into the module table itself, so
// subtracting the table's start from it gives the module's index.
const module_t *find_module(const std::string &name) {
    for (size_t i = 0; i < gannet::module_count; i++)
        if (name == gannet::modules[i].name) return &gannet::modules[i];
    return nullptr;
}

// The chosen modules in the order of the module table, each once.
std::vector<const module_t *> choose_modules(const char *list) {
    // Without a list every flag starts true, with one every flag starts false. Flags are indexed
    // like the table, so the order and repeats of the list are lost: "ttl,tos,ttl" yields tos,
    // then ttl.
    std::vector<bool> chosen(gannet::module_count, list == nullptr);
    if (list) {
        std::string text = list;
        size_t start = 0;
        for (;;) {
            size_t comma = text.find(',', start);
            std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Also catches a trailing comma: in "tos," the next start is 4, the length of the
            // text, where substr still returns an empty string instead of throwing.
            if (name.empty()) usage_error("empty module name in '" + text + "'");
            const module_t *m = find_module(name);
            if (!m) usage_error("unknown module '" + name + "'", "gannet --list shows them");
            chosen[size_t(m - gannet::modules)] = true;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::vector<const module_t *> out;
    for (size_t i = 0; i < gannet::module_count; i++)
        if (chosen[i]) out.push_back(&gannet::modules[i]);
    return out;
}

// mkdir -p: every missing folder of the path, each made 0777 less the umask.
bool make_directory(const std::string &path, std::string *why) {
    // Tries each prefix that ends before a slash or at the end of the path: "a/b" gives "a", then
    // "a/b". Starting at 1 keeps the leading slash of an absolute path from producing an empty
    // name.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        // An existing name counts as success, which makes repeated runs and doubled slashes
        // harmless. It may still be a plain file, hence the check after the loop.
        if (mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
        *why = strerror(errno);
        return false;
    }
    struct stat st;
    // stat follows symbolic links, so a link to a folder is accepted as the target.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = stat(path.c_str(), &st) != 0 ? strerror(errno) : "not a directory";
        return false;
    }
    return true;
}

// The trace, started; null after saying why.
plover_t *open_trace(const char *uri) {
    plover_t *trace = trace_create(uri);
    // Starting is tried only if creation left no error. The trace object exists in either case and
    // holds the error, so it is reported first and destroyed after.
    const char *failure = trace_is_err(trace) ? "opening trace file" : trace_start(trace) == -1 ? "starting trace" : nullptr;
    if (!failure) return trace;
    trace_perror(trace, "gannet: %s", failure);
    trace_destroy(trace);
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    // Values from 1000 up cannot collide with the letters that the short options return.
    enum { OPT_LIST = 1000, OPT_VERSION, OPT_HTML };
    static const struct option long_options[] = {
        {"modules", required_argument, nullptr, 'm'},
        {"directory", required_argument, nullptr, 'd'},
        {"list", no_argument, nullptr, OPT_LIST},
        {"html", no_argument, nullptr, OPT_HTML},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    const char *module_list = nullptr, *directory = nullptr;
    bool html = false;
    // Silences getopt's own messages; the leading colon in the option string makes a missing
    // argument come back as ':' so that it gets its own message.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":m:d:h", long_options, nullptr)) != -1) {
        switch (c) {
            case 'm': module_list = optarg; break;
            case 'd': directory = optarg; break;
            // Listing, help and version return at once, so options after them are not looked at
            // and no trace is needed.
            case OPT_LIST: print_list(); return finish_stdout("gannet", 0);
            case OPT_HTML: html = true; break;
            case 'h': print_help(); return finish_stdout("gannet", 0);
            case OPT_VERSION: printf("gannet %s\n", GANNET_VERSION); return finish_stdout("gannet", 0);
            case ':': usage_error(std::string("option '") + argv[optind - 1] + "' needs an argument");
            default:
                if (optopt) usage_error(std::string("unknown option '-") + char(optopt) + "'");
                usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind >= argc) usage_error("no trace given");
    // Module names are checked before the directory is made, so a mistyped name leaves no new
    // folder behind.
    std::vector<const module_t *> chosen = choose_modules(module_list);
    if (directory) {
        if (!*directory) usage_error("empty directory name");
        std::string why;
        if (!make_directory(directory, &why)) {
            fprintf(stderr, "gannet: cannot create the directory '%s': %s\n", directory, why.c_str());
            return 1;
        }
    }

    // a folder that takes no reports is said once, before any trace is read
    const char *folder = directory ? directory : ".";
    // Creating a file in a folder takes both write and search permission on it.
    if (access(folder, W_OK | X_OK) != 0) {
        std::string where = directory ? std::string("'") + directory + "'" : "the current directory";
        fprintf(stderr, "gannet: cannot write the reports into %s: %s\n", where.c_str(), strerror(errno));
        return 1;
    }

    // The choice takes table indexes, not positions in the chosen list. Functions that want a
    // whole trace are gathered apart, since most modules have none.
    gannet::module_choice choice;
    std::vector<void (*)(plover_t *)> per_trace;
    for (const module_t *m : chosen) {
        choice.add(size_t(m - gannet::modules));
        if (m->per_trace) per_trace.push_back(m->per_trace);
    }

    // One packet object serves all the traces and is released after the last.
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        perror("gannet: creating a packet");
        return 1;
    }
    int status = 0;
    // The index page keeps a pointer to these counts, so they have to live until write_index is
    // done.
    gannet::index_counts counts;
    // Ctrl-C or SIGTERM ends the reading as the end of the last trace would
    cli::catch_stop_signals(trace_interrupt);
    bool stopped = false, live = false;
    // a trace that fails ends the reading; the reports still cover every
    // packet read before it
    for (int i = optind; i < argc && status == 0 && !stopped; i++) {
        plover_t *trace = open_trace(argv[i]);
        if (!trace) {
            status = 1;
            break;
        }
        int r;
        // Both branches feed the chosen modules alike; the page needs a loop of its own because
        // its counts want each packet too. A stop leaves r positive, so it is not taken for a read
        // error below.
        if (html) {
            // the page also counts each trace and what IPv6 carries
            counts.begin_trace(argv[i]);
            while ((r = trace_read_packet(trace, packet)) > 0) {
                gannet::count_packet(packet, choice);
                counts.count(packet);
                if (cli::stop_requested()) break;
            }
        } else {
            r = gannet::count_trace(trace, packet, choice);
        }
        if (r < 0 || trace_is_err(trace)) {
            trace_perror(trace, "gannet: reading packets");
            status = 1;
        }
        if (cli::stop_requested()) {
            stopped = true;
            // The format has to be asked for here, while the trace still exists; it is needed only
            // for the exit status.
            live = trace_get_format_type(trace) == TRACE_FORMAT_PCAP;
        }
        // Runs even after a read error or a stop, and before the trace is destroyed, because these
        // functions read from the trace object.
        for (auto f : per_trace) f(trace);
        trace_destroy(trace);
    }
    trace_destroy_packet(packet);

    // trace names were relative to where we started; the reports go here
    if (directory && chdir(directory) != 0) {
        fprintf(stderr, "gannet: cannot enter the directory '%s': %s\n", directory, strerror(errno));
        return 1;
    }
    gannet::index_page index;
    // The order of these steps matters: the charts are taken from the counters before the reports
    // run, and the page is written after them because it tests which report files are there.
    if (html) index = gannet::gather_index(chosen, counts);
    for (const module_t *m : chosen) m->report();
    if (html) gannet::write_index(index);
    // A report that could not be written turns the status to 1 even when all traces were read
    // well.
    if (gannet::report_failed()) status = 1;
    return stopped ? cli::stopped_status(status, live) : status;
}

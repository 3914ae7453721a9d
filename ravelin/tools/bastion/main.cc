// bastion: names the application protocol of every flow of one or more
// traces. It reads the packets and hands them to the flow-naming API, which
// groups them into flows and names each as it ends; bastion prints each flow
// at once, and sums them up at the end. main: from the options to a run of
// one process, of -j worker processes, or of a stage of a cluster run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli_output.h"
#include "cli_signals.h"
#include "filter.h"
#include "ipfix.h"
#include "jobs.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "reading.h"
#include "run.h"
#include "stages.h"

using namespace bastion;

namespace {

// One process reads, names and prints (neither -j nor a stage).
bool alone(const Options &opt) {
    return opt.jobs <= 1 && opt.map_to.empty() && opt.reduce_to.empty() && opt.merge.empty() && !opt.plan_ranges;
}

// The handle's options from bastion's; local keeps the networks' strings.
rvl_flows_options_t flows_options(const Options &opt, std::vector<const char *> &local) {
    for (const std::string &l : opt.local) local.push_back(l.c_str());
    rvl_flows_options_t o = opt.flows;   // the flow manager's flags
    o.local = local.data();
    o.local_count = local.size();
    // one process filters in its handle; a reader that shares the packets
    // out (-j, a map) refuses them before any handle sees them, and the
    // stages after a map have only what it let through
    o.filter = opt.has_filter && alone(opt) ? opt.filter.c_str() : nullptr;
    o.explain = opt.explain;
    // the addresses as text and the community id only for the flows shown
    o.defer_text = true;
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    Run run;
    Options &opt = run.opt;
    const int done = parse_options(argc, argv, opt);
    if (done >= 0) return done;
    if (opt.list) return finish_stdout("bastion", list_modules());

    // compiled once here, so that a wrong expression is told before anything is read
    std::unique_ptr<Filter> filter;
    if (opt.has_filter) {
        filter = std::make_unique<Filter>(opt.filter);
        std::string why;
        if (!filter->check(&why)) {
            std::fprintf(stderr, "bastion: the filter \"%s\" does not compile: %s\n", opt.filter.c_str(), why.c_str());
            return 1;
        }
        if (!alone(opt)) run.filter = filter.get();
    }
    // the summary file and the report are written over by a rename: never
    // over a trace still to be read
    for (const auto &[path, what] : {std::pair<const std::string &, const char *>(opt.summary_file, "summary file"),
                                     std::pair<const std::string &, const char *>(opt.report, "report")}) {
        struct stat out;
        if (path.empty() || stat(path.c_str(), &out) != 0) continue;
        for (const std::string &uri : opt.uris) {
            size_t colon = uri.find(':');
            for (const std::string &name : {uri, colon == std::string::npos ? uri : uri.substr(colon + 1)}) {
                struct stat in;
                if (stat(name.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
                    std::fprintf(stderr, "bastion: the %s %s is the input trace %s\n", what, path.c_str(),
                                 uri.c_str());
                    return 1;
                }
            }
        }
    }
    if (!ipfix_open(run)) return 1;
    // the others stop the reading and finish; a reduce and a merge say
    // themselves how a signal ends them (stages.cc)
    if (opt.reduce_to.empty() && opt.merge.empty()) cli::catch_stop_signals(trace_interrupt);

    static char outbuf[1 << 20];
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    run.prompt = opt.line_buffered || isatty(STDOUT_FILENO);

    std::vector<const char *> local;
    const rvl_flows_options_t options = flows_options(opt, local);
    run.flows = rvl_flows_create(&options, flow_ended, &run, nullptr, 0);
    if (!run.flows) {
        std::fprintf(stderr, "bastion: the protocol modules could not be loaded\n");
        return 1;
    }

    Progress progress;
    start_progress(progress, opt.progress || isatty(STDERR_FILENO));

    int status;
    if (opt.plan_ranges) {
        status = run_plan_ranges(run);
    } else if (!opt.map_to.empty()) {
        status = run_map(run);
    } else if (!opt.reduce_to.empty()) {
        status = run_reduce(run);
    } else if (!opt.merge.empty()) {
        print_header(run);
        status = run_merge(run);
    } else {
        // the header once the reading has begun: a first trace that cannot
        // be read leaves standard output empty
        run.header_due = true;
        status = opt.jobs > 1 ? run_workers(run, progress) : run_alone(run, progress);
    }
    rvl_flows_destroy(run.flows);
    // a stop by a signal that cut a file short fails as 128 + the signal; one
    // that ended a live capture, or that came after the reading, does not
    status = cli::stopped_status(status, run.stop != STOP_SIGNAL || run.stopped_live);
    return finish_stdout("bastion", status);
}

// bench_python_flows: the Python module's iteration over the million-packet
// trace (flows-100k.pcap, 1,000,000 packets of 100,000 flows, made once under
// $BENCH_DATA_DIR as bench_bastion makes it) against bastion itself: bastion
// -q (naming only), bastion -o json (every record printed), a Python loop
// that takes every flow from ravelin.flows(), and the same into a pandas
// DataFrame. Best of three runs each; packets and flows per second.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "gen_trace.h"

#ifndef BENCH_PYTHON
#define BENCH_PYTHON "/usr/bin/python3"
#endif
#ifndef BENCH_PYTHON_PATH
#define BENCH_PYTHON_PATH ""
#endif

int main(int, char **argv) {
    const char *dir_env = std::getenv("BENCH_DATA_DIR");
    std::string dir = dir_env && *dir_env ? dir_env : "/tmp";
    std::string self(argv[0]);
    std::string bastion = self.substr(0, self.rfind('/') + 1) + "bastion";
    std::string path = dir + "/flows-100k.pcap";
    // made in a child, so that the generator's memory never shows in the
    // peak figures of the runs forked later
    if (!bench_file_exists(path)) {
        pid_t pid = fork();
        if (pid == 0) {
            GenTraceOptions o;   // 1,000,000 packets, 100,000 flows
            std::string err;
            bool ok = gen_trace_write(o, path.c_str(), &err) == 0;
            if (!ok) std::fprintf(stderr, "bench_python_flows: %s: %s\n", path.c_str(), err.c_str());
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    setenv("PYTHONPATH", BENCH_PYTHON_PATH, 1);
    const std::string loop = "import ravelin, sys\nn = 0\nfor flow in ravelin.flows(sys.argv[1]):\n    n += 1\n"
                             "print(n)\n";
    const std::string pandas = "import ravelin, sys\nprint(len(ravelin.flows(sys.argv[1]).to_pandas()))\n";
    const std::string noop = "import ravelin\n";
    struct Run {
        const char *what;
        std::vector<std::string> args;
    } runs[] = {
        {"bastion -q", {bastion, "-q", path}},
        {"bastion -o json", {bastion, "-o", "json", path}},
        {"python: for flow in flows()", {BENCH_PYTHON, "-c", loop, path}},
        {"python: flows().to_pandas()", {BENCH_PYTHON, "-c", pandas, path}},
    };
    // the interpreter's start and the module's import, taken off the Python figures
    double start = 1e30;
    for (int i = 0; i < 3; i++) start = std::min(start, bench_run({BENCH_PYTHON, "-c", noop}));
    if (start < 0) {
        std::fprintf(stderr, "bench_python_flows: the module does not import (PYTHONPATH=%s)\n", BENCH_PYTHON_PATH);
        return 1;
    }
    // the flows bastion names in the trace: its summary's total line
    uint64_t packets = 1000000, flows = 0;
    if (FILE *summary = popen(("'" + bastion + "' -q -s '" + path + "'").c_str(), "r")) {
        char line[256];
        unsigned long long f = 0, p = 0;
        while (std::fgets(line, sizeof line, summary))
            if (std::sscanf(line, "total %llu %llu", &f, &p) == 2) {
                flows = f;
            }
        pclose(summary);
    }
    if (!flows) {
        std::fprintf(stderr, "bench_python_flows: bastion -q -s gave no total\n");
        return 1;
    }
    std::printf("%-30s %9s %14s %12s %10s\n", "flows-100k.pcap", "seconds", "packets/s", "flows/s", "peak RSS");
    for (const Run &r : runs) {
        double best = 1e30;
        long rss = 0;
        for (int i = 0; i < 3; i++) {
            long kb = 0;
            double s = bench_run(r.args, &kb);
            if (s < 0) {
                std::fprintf(stderr, "bench_python_flows: %s failed\n", r.what);
                return 1;
            }
            best = std::min(best, s);
            rss = std::max(rss, kb);
        }
        std::printf("%-30s %9.3f %14.0f %12.0f %7ld MB\n", r.what, best, double(packets) / best, double(flows) / best,
                    rss / 1024);
    }
    std::printf("(python start and import: %.3f s, included above)\n", start);
    return 0;
}

// bench_baselines: whole processes against the baseline each should be
// measured by, as ratios. Each comparison runs the program and its baseline
// in turn, A B A B ... ($BENCH_RUNS pairs, default 5, after one warm-up pair),
// and prints the median of the pairs' ratios with their spread (min and max),
// so a machine that drifts during the run moves both sides alike:
//   fennelcat FILE.gz      against  igzip -dc FILE.gz   (gzip of perf_1m.pcap)
//   bastion -q -s TRACE    against  fread_loop TRACE    (perf_1m.pcap and the
//                                                        open-flows traces)
// The traces are made by scripts/bench under $BENCH_DATA_DIR; one that is not
// there, or a baseline program that is not installed, is skipped with the
// reason. The suite's programs are looked up beside this one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first executable of that name on PATH, or "".
std::string on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= p.size()) {
        size_t colon = p.find(':', at);
        if (colon == std::string::npos) colon = p.size();
        std::string cand = p.substr(at, colon - at) + "/" + name;
        if (colon > at && access(cand.c_str(), X_OK) == 0) return cand;
        at = colon + 1;
    }
    return "";
}

// Runs a and b in turn and prints one line: the median ratio a/b of the
// pairs, its spread, and each side's median seconds.
void compare(const std::string &label, const std::vector<std::string> &a, const std::vector<std::string> &b,
             int runs) {
    std::vector<double> ta, tb, ratio;
    for (int i = -1; i < runs; i++) {
        double x = bench_run(a), y = bench_run(b);
        if (x < 0 || y < 0) {
            std::printf("%-38s failed: %s exited with an error\n", label.c_str(), (x < 0 ? a : b)[0].c_str());
            return;
        }
        if (i < 0) continue;  // warm-up: the file into the page cache
        ta.push_back(x);
        tb.push_back(y);
        ratio.push_back(x / y);
    }
    std::printf("%-38s %6.3fx  (min %.3f, max %.3f; median %.3f s against %.3f s; %d pairs)\n", label.c_str(),
                median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), median(ta), median(tb), runs);
    std::fflush(stdout);
}

}  // namespace

int main(int, char **argv) {
    std::string self(argv[0]);
    std::string dir = self.substr(0, self.rfind('/') + 1);
    const char *data_env = std::getenv("BENCH_DATA_DIR");
    std::string data = std::string(data_env ? data_env : "/tmp") + "/";
    const char *runs_env = std::getenv("BENCH_RUNS");
    int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 5;

    std::printf("ratio of whole-process wall times, program / baseline (lower is better)\n");
    std::string gz = data + "perf_1m.pcap.gz", igzip = on_path("igzip");
    if (!bench_file_exists(gz))
        std::printf("%-38s skipped: %s is missing (scripts/bench makes it)\n", "gzip read / igzip -dc", gz.c_str());
    else if (igzip.empty())
        std::printf("%-38s skipped: igzip is not on PATH (Debian package isal)\n", "gzip read / igzip -dc");
    else
        compare("gzip read / igzip -dc", {dir + "fennelcat", gz}, {igzip, "-dc", gz}, runs);

    for (const char *name : {"perf_1m.pcap", "open_10k.pcap", "open_100k.pcap", "open_1m.pcap"}) {
        std::string trace = data + name, label = std::string("bastion -q -s / fread: ") + name;
        if (!bench_file_exists(trace)) {
            std::printf("%-38s skipped: %s is missing (scripts/bench makes it)\n", label.c_str(), trace.c_str());
            continue;
        }
        compare(label, {dir + "bastion", "-q", "-s", trace}, {dir + "fread_loop", trace}, runs);
    }
    return 0;
}

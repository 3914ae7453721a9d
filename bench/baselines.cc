// bench_baselines: whole processes against the baseline each should be
// measured by, as ratios. Each comparison runs the program and its baseline
// in turn, A B A B ... ($BENCH_RUNS pairs, default 5, after one warm-up pair),
// and prints the median of the pairs' ratios with their spread (min and max),
// so a machine that drifts during the run moves both sides alike:
//   fennelcat FILE.gz      against  igzip -dc FILE.gz   (gzip of perf_1m.pcap)
//   bastion -q -s TRACE    against  fread_loop TRACE    (perf_1m.pcap and the
//                                                        open-flows traces)
//   bastion -q -s ONE      against  fread_loop ONE      (a trace of one packet:
//                                                        the cost of starting)
// and the memory of an open flow: the peak resident sizes of bastion -q on
// open_100k.pcap and open_1m.pcap, their difference over the 900,000 flows
// between them, in bytes, beside its goal.
// The traces are made by scripts/bench under $BENCH_DATA_DIR; one that is not
// there, or a baseline program that is not installed, is skipped with the
// reason; the one-packet trace is written here. The suite's programs are looked
// up beside this one.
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
    std::printf("%-38s %6.3fx  (min %.3f, max %.3f; median %.4f s against %.4f s; %d pairs)\n", label.c_str(),
                median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), median(ta), median(tb), runs);
    std::fflush(stdout);
}

// A pcap file of one Ethernet frame (a TCP segment with "GET /"), written
// once at path; false when it cannot be.
bool write_one_packet_trace(const std::string &path) {
    if (bench_file_exists(path)) return true;
    static const unsigned char file[] = {
        // file header: magic, version 2.4, zone, accuracy, snapshot 65535, Ethernet
        0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0,
        // record header: time, 59 bytes captured of 59
        0x00, 0xf1, 0x53, 0x65, 0, 0, 0, 0, 59, 0, 0, 0, 59, 0, 0, 0,
        // Ethernet
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0x08, 0x00,
        // IPv4 10.0.0.1 -> 10.0.0.2, TCP, 45 bytes
        0x45, 0, 0, 45, 0, 1, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
        // TCP 40000 -> 80, PSH ACK
        0x9c, 0x40, 0, 80, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0xff, 0xff, 0, 0, 0, 0,
        'G', 'E', 'T', ' ', '/'};
    std::string part = path + ".part";
    FILE *f = std::fopen(part.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(file, 1, sizeof file, f) == sizeof file;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(part.c_str(), path.c_str()) == 0;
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

    // bytes per open flow: the median peak of each trace over the runs
    {
        const char *label = "bastion -q: bytes per open flow";
        std::string small = data + "open_100k.pcap", large = data + "open_1m.pcap";
        std::vector<double> peak[2];
        bool ok = bench_file_exists(small) && bench_file_exists(large);
        if (!ok)
            std::printf("%-38s skipped: open_100k.pcap or open_1m.pcap is missing (scripts/bench makes them)\n", label);
        for (int i = 0; ok && i < runs; i++) {
            for (int k = 0; k < 2 && ok; k++) {
                long kb = 0;
                ok = bench_run({dir + "bastion", "-q", k ? large : small}, &kb) >= 0;
                peak[k].push_back(double(kb));
            }
            if (!ok) std::printf("%-38s failed: bastion exited with an error\n", label);
        }
        if (ok) {
            const double small_kb = median(peak[0]), large_kb = median(peak[1]);
            std::printf("%-38s %6.1f  (goal 200; peak %.0f KB on open_1m against %.0f KB on open_100k; %d runs)\n",
                        label, (large_kb - small_kb) * 1024 / 900000, large_kb, small_kb, runs);
            std::fflush(stdout);
        }
    }

    // a run of about a millisecond is mostly starting the process: many pairs
    std::string one = data + "one_packet.pcap", label = "bastion -q -s / fread: one packet";
    if (!write_one_packet_trace(one))
        std::printf("%-38s skipped: %s cannot be written\n", label.c_str(), one.c_str());
    else
        compare(label, {dir + "bastion", "-q", "-s", one}, {dir + "fread_loop", one}, runs * 20);
    return 0;
}

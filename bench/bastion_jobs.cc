// bench_bastion_jobs: bastion -j N on one trace against bastion -j 1, as
// ratios of paired whole-process wall times. For N = 2, 4 and 8 it runs
// -j N and -j 1 in turn, A B A B ... ($BENCH_RUNS pairs, default 5, after one
// warm-up pair), and prints the median ratio with its spread and the speed-up
// it means beside its goal:
//   perf_1m.pcap   the million-packet trace           goal: -j 8 3x faster
//   perf_6x.pcap   six copies of it one after another, goal: -j 8 5x faster
//                  each an hour later, over 4 GB
// Before the timing, the output of -o csv -s with -j N is compared byte for
// byte with that of -j 1 (standard output and standard error): a run whose
// output differs is no figure. perf_1m.pcap is made by scripts/bench under
// $BENCH_DATA_DIR; perf_6x.pcap is made here from it, once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs args with standard output and error into the files named; its exit
// status, or -1.
int run_into(const std::vector<std::string> &args, const std::string &out, const std::string &err) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool same_file(const std::string &a, const std::string &b) {
    FILE *fa = std::fopen(a.c_str(), "rb"), *fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        size_t n = std::fread(x.data(), 1, x.size(), fa), m = std::fread(y.data(), 1, y.size(), fb);
        if (n != m || std::memcmp(x.data(), y.data(), n) != 0) same = false;
        if (n == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// Writes, once, the trace of copies of the pcap file at from, one after
// another, each shifted an hour past the end of the one before it (every
// flow of a copy ends before the next begins); false when it cannot.
bool write_copies(const std::string &from, const std::string &to, int copies) {
    if (bench_file_exists(to)) return true;
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) all.insert(all.end(), chunk.begin(), chunk.begin() + long(n));
    std::fclose(in);
    uint32_t magic = 0;
    if (all.size() < 24) return false;
    std::memcpy(&magic, all.data(), 4);
    if (magic != 0xa1b2c3d4 && magic != 0xa1b23c4d) return false;   // the generator writes this machine's order
    // the span of its times
    uint32_t first = 0, last = 0;
    for (size_t at = 24; at + 16 <= all.size();) {
        uint32_t sec, incl;
        std::memcpy(&sec, &all[at], 4);
        std::memcpy(&incl, &all[at + 8], 4);
        if (at == 24) first = sec;
        last = std::max(last, sec);
        at += 16 + incl;
    }
    const uint32_t shift = last - first + 3600;
    std::string part = to + ".part";
    FILE *out = std::fopen(part.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(all.data(), 1, 24, out) == 24;
    std::vector<uint8_t> copy(all.begin() + 24, all.end());
    for (int k = 0; ok && k < copies; k++) {
        if (k > 0)
            for (size_t at = 0; at + 16 <= copy.size();) {
                uint32_t sec, incl;
                std::memcpy(&sec, &copy[at], 4);
                std::memcpy(&incl, &copy[at + 8], 4);
                sec += shift;
                std::memcpy(&copy[at], &sec, 4);
                at += 16 + incl;
            }
        ok = std::fwrite(copy.data(), 1, copy.size(), out) == copy.size();
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::remove(part.c_str());
        return false;
    }
    return std::rename(part.c_str(), to.c_str()) == 0;
}

}  // namespace

int main(int, char **argv) {
    std::string self(argv[0]);
    std::string dir = self.substr(0, self.rfind('/') + 1);
    const char *data_env = std::getenv("BENCH_DATA_DIR");
    std::string data = std::string(data_env ? data_env : "/tmp") + "/";
    const char *runs_env = std::getenv("BENCH_RUNS");
    int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 5;
    const std::string bastion = dir + "bastion";

    std::printf("bastion -j N against -j 1 on one trace: ratio of paired whole-process wall times (lower is better)\n");
    std::string perf = data + "perf_1m.pcap", big = data + "perf_6x.pcap";
    if (bench_file_exists(perf) && !write_copies(perf, big, 6))
        std::printf("%s cannot be written\n", big.c_str());
    struct Trace {
        std::string path;
        double goal;   // the speed-up of -j 8
    } traces[] = {{perf, 3}, {big, 5}};
    for (const Trace &t : traces) {
        const std::string name = t.path.substr(t.path.rfind('/') + 1);
        if (!bench_file_exists(t.path)) {
            std::printf("%-34s skipped: %s is missing (scripts/bench makes perf_1m.pcap)\n", name.c_str(),
                        t.path.c_str());
            continue;
        }
        // the answer first: byte for byte one process's
        const std::string one_out = data + "jobs-1.out", one_err = data + "jobs-1.err";
        if (run_into({bastion, "-j", "1", "-o", "csv", "-s", t.path}, one_out, one_err) != 0) {
            std::printf("%-34s failed: bastion -j 1 exited with an error\n", name.c_str());
            continue;
        }
        for (const char *jobs : {"2", "4", "8"}) {
            const std::string label = "bastion -j " + std::string(jobs) + " / -j 1: " + name;
            const std::string out = data + "jobs-n.out", err = data + "jobs-n.err";
            const int st = run_into({bastion, "-j", jobs, "-o", "csv", "-s", t.path}, out, err);
            const bool same = st == 0 && same_file(out, one_out) && same_file(err, one_err);
            std::remove(out.c_str());
            std::remove(err.c_str());
            if (!same) {
                std::printf("%-34s failed: the output is not that of -j 1\n", label.c_str());
                continue;
            }
            std::vector<double> ratio, ta, tb;
            bool ok = true;
            for (int i = -1; ok && i < runs; i++) {
                const double x = bench_run({bastion, "-q", "-s", "-j", jobs, t.path});
                const double y = bench_run({bastion, "-q", "-s", "-j", "1", t.path});
                ok = x >= 0 && y >= 0;
                if (i < 0 || !ok) continue;   // the warm-up: the trace into the page cache
                ta.push_back(x);
                tb.push_back(y);
                ratio.push_back(x / y);
            }
            if (!ok) {
                std::printf("%-34s failed: bastion exited with an error\n", label.c_str());
                continue;
            }
            const double r = median(ratio);
            std::printf("%-34s %6.3fx  (%.2f times as fast; min %.3f, max %.3f; median %.3f s against %.3f s; %d pairs)",
                        label.c_str(), r, 1 / r, *std::min_element(ratio.begin(), ratio.end()),
                        *std::max_element(ratio.begin(), ratio.end()), median(ta), median(tb), runs);
            if (std::strcmp(jobs, "8") == 0) std::printf("  goal %.3fx (%.0f times as fast)", 1 / t.goal, t.goal);
            std::printf("\n");
            std::fflush(stdout);
        }
        std::remove(one_out.c_str());
        std::remove(one_err.c_str());
    }
    return 0;
}

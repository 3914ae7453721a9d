// bench_bastion: the whole identification road on large generated traces.
//
// For each trace it times the plain read loop (plover reading every packet and
// looking at its transport header, nothing else) and then `bastion -q` on the
// same file, and reports packets per second for both, the share identification
// and flow management add, and bastion's peak resident memory. The traces are
// made once under $BENCH_DATA_DIR (default /tmp) and kept:
//   flows-100k.pcap  1,000,000 packets of 100,000 flows
//   flows-1m.pcap    3,000,000 packets of 1,000,000 flows, nearly all live at once
// The bastion program is looked up beside this one.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gen_trace.h"
#include "plover.h"

namespace {

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

// Seconds for the plain loop, or a negative value on failure.
double read_loop(const std::string &path, uint64_t *packets) {
    plover_t *trace = trace_create(path.c_str());
    plover_packet_t *packet = trace_create_packet();
    if (trace_is_err(trace) || trace_start(trace) == -1) {
        trace_perror(trace, "%s", path.c_str());
        return -1;
    }
    double start = now();
    uint64_t n = 0, tcp = 0;
    while (trace_read_packet(trace, packet) > 0) {
        uint8_t proto = 0;
        uint32_t rem = 0;
        if (trace_get_transport(packet, &proto, &rem) && proto == 6) tcp++;
        n++;
    }
    double secs = now() - start;
    trace_destroy(trace);
    trace_destroy_packet(packet);
    *packets = n;
    if (tcp == n + 1) std::puts("");   // keeps the loop's work from being dropped
    return secs;
}

// Seconds for `bastion -q path`; peak resident set in *rss_kb.
double run_bastion(const std::string &bastion, const std::string &path, long *rss_kb) {
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execl(bastion.c_str(), bastion.c_str(), "-q", path.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    *rss_kb = ru.ru_maxrss;
    return now() - start;
}

}  // namespace

int main(int, char **argv) {
    const char *dir_env = std::getenv("BENCH_DATA_DIR");
    std::string dir = dir_env && *dir_env ? dir_env : "/tmp";
    std::string self(argv[0]);
    std::string bastion = self.substr(0, self.rfind('/') + 1) + "bastion";

    struct Case {
        const char *file;
        uint64_t packets, flows;
    } cases[] = {{"flows-100k.pcap", 1000000, 100000}, {"flows-1m.pcap", 3000000, 1000000}};

    std::printf("%-16s %10s %14s %14s %9s %10s\n", "trace", "packets", "read pkt/s", "bastion pkt/s", "added",
                "peak RSS");
    for (const Case &c : cases) {
        std::string path = dir + "/" + c.file;
        if (!exists(path)) {
            GenTraceOptions o;
            o.packets = c.packets;
            o.flows = c.flows;
            std::string err;
            if (gen_trace_write(o, path.c_str(), &err) != 0) {
                std::fprintf(stderr, "bench_bastion: %s: %s\n", path.c_str(), err.c_str());
                return 1;
            }
        }
        uint64_t packets = 0;
        // warm the page cache, then take the better of two runs of each
        read_loop(path, &packets);
        double plain = 1e30, full = 1e30;
        long rss = 0;
        for (int i = 0; i < 2; i++) {
            double p = read_loop(path, &packets);
            long r = 0;
            double b = run_bastion(bastion, path, &r);
            if (p < 0 || b < 0) {
                std::fprintf(stderr, "bench_bastion: run failed on %s\n", path.c_str());
                return 1;
            }
            if (p < plain) plain = p;
            if (b < full) full = b;
            if (r > rss) rss = r;
        }
        std::printf("%-16s %10llu %14.0f %14.0f %8.0f%% %7ld MB\n", c.file, (unsigned long long)packets,
                    double(packets) / plain, double(packets) / full, 100.0 * (full - plain) / plain, rss / 1024);
    }
    return 0;
}

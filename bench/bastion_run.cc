// bench_bastion: the whole identification road on large generated traces.
//
// For each trace it times the plain read loop (plover reading every packet and
// looking at its transport header, nothing else) and then `bastion -q` on the
// same file, and reports packets per second for both, the share identification
// and flow management add, and bastion's peak resident memory; then the same
// for `bastion -q -j N` (worker processes; N from $BENCH_BASTION_JOBS, by
// default 4, or fewer on a machine with fewer processors). The traces are
// made once under $BENCH_DATA_DIR (default /tmp) and kept:
//   flows-100k.pcap  1,000,000 packets of 100,000 realistic flows
//   live-100k.pcap   100,000 UDP flows, all live at once halfway through
//   live-1m.pcap     1,000,000 UDP flows, all live at once halfway through
// The bastion program is looked up beside this one.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "gen_trace.h"
#include "plover.h"

namespace {

// A trace in which every flow is live at once: one DNS-like request from each
// of `flows` clients, then every answer, so the table holds them all midway.
bool write_concurrent(const std::string &path, uint64_t flows) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    std::fwrite(header, sizeof header, 1, f);
    uint8_t frame[14 + 20 + 8 + 32] = {};
    frame[12] = 0x08;   // IPv4
    uint8_t *ip = frame + 14, *udp = ip + 20;
    ip[0] = 0x45;
    ip[3] = 20 + 8 + 32;
    ip[8] = 64;
    ip[9] = 17;
    udp[5] = 8 + 32;
    for (int pass = 0; pass < 2; pass++) {
        for (uint64_t i = 0; i < flows; i++) {
            uint8_t client[4] = {10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
            uint8_t server[4] = {192, 0, 2, uint8_t(1 + i % 200)};
            uint16_t cport = uint16_t(1024 + i % 60000);
            std::memcpy(ip + 12, pass ? server : client, 4);
            std::memcpy(ip + 16, pass ? client : server, 4);
            udp[0] = pass ? 0 : uint8_t(cport >> 8);
            udp[1] = pass ? 53 : uint8_t(cport);
            udp[2] = pass ? uint8_t(cport >> 8) : 0;
            udp[3] = pass ? uint8_t(cport) : 53;
            udp[8] = uint8_t(i >> 8);
            udp[9] = uint8_t(i);
            udp[10] = pass ? 0x81 : 0x01;
            uint32_t rec[4] = {uint32_t(1700000000 + pass * 30), uint32_t(i % 1000000), sizeof frame, sizeof frame};
            std::fwrite(rec, sizeof rec, 1, f);
            std::fwrite(frame, sizeof frame, 1, f);
        }
    }
    return std::fclose(f) == 0;
}

// Seconds for the plain loop, or a negative value on failure.
double read_loop(const std::string &path, uint64_t *packets) {
    uint64_t tcp = 0;
    double secs = bench_read_loop(path, packets, [&](plover_packet_t *packet) {
        uint8_t proto = 0;
        uint32_t rem = 0;
        if (trace_get_transport(packet, &proto, &rem) && proto == 6) tcp++;
    });
    if (tcp == *packets + 1) std::puts("");   // keeps the loop's work from being dropped
    return secs;
}

// Seconds for `bastion -q -j jobs path`; peak resident set in *rss_kb.
double run_bastion(const std::string &bastion, const std::string &path, unsigned jobs, long *rss_kb) {
    return bench_run({bastion, "-q", "-j", std::to_string(jobs), path}, rss_kb);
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
        bool concurrent;
    } cases[] = {{"flows-100k.pcap", 1000000, 100000, false},
                 {"live-100k.pcap", 200000, 100000, true},
                 {"live-1m.pcap", 2000000, 1000000, true}};

    unsigned jobs = 4;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus > 0 && cpus < 5) jobs = unsigned(cpus > 1 ? cpus - 1 : 1);
    if (const char *j = std::getenv("BENCH_BASTION_JOBS")) jobs = unsigned(std::max(1, std::atoi(j)));
    std::string jcol = "-j " + std::to_string(jobs) + " pkt/s";

    std::printf("%-16s %10s %14s %14s %9s %10s %14s %9s\n", "trace", "packets", "read pkt/s", "bastion pkt/s", "added",
                "peak RSS", jcol.c_str(), "added");
    for (const Case &c : cases) {
        std::string path = dir + "/" + c.file;
        // traces are made in a child, so that the memory the generator used
        // never shows in the peak figure of the bastion runs forked later
        if (!bench_file_exists(path)) {
            pid_t pid = fork();
            if (pid == 0) {
                std::string err = "cannot write the file";
                bool ok;
                if (c.concurrent) {
                    ok = write_concurrent(path, c.flows);
                } else {
                    GenTraceOptions o;
                    o.packets = c.packets;
                    o.flows = c.flows;
                    ok = gen_trace_write(o, path.c_str(), &err) == 0;
                }
                if (!ok) std::fprintf(stderr, "bench_bastion: %s: %s\n", path.c_str(), err.c_str());
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
        }
        uint64_t packets = 0;
        // warm the page cache, then take the best of five runs of each (the
        // machine may be shared: the best run is the least disturbed)
        read_loop(path, &packets);
        double plain = 1e30, full = 1e30, parallel = 1e30;
        long rss = 0;
        for (int i = 0; i < 5; i++) {
            double p = read_loop(path, &packets);
            long r = 0, r_jobs = 0;
            double b = run_bastion(bastion, path, 1, &r);
            double bj = run_bastion(bastion, path, jobs, &r_jobs);
            if (p < 0 || b < 0 || bj < 0) {
                std::fprintf(stderr, "bench_bastion: run failed on %s\n", path.c_str());
                return 1;
            }
            plain = std::min(plain, p);
            full = std::min(full, b);
            parallel = std::min(parallel, bj);
            rss = std::max(rss, r);
        }
        std::printf("%-16s %10llu %14.0f %14.0f %8.0f%% %7ld MB %14.0f %8.0f%%\n", c.file, (unsigned long long)packets,
                    double(packets) / plain, double(packets) / full, 100.0 * (full - plain) / plain, rss / 1024,
                    double(packets) / parallel, 100.0 * (parallel - plain) / plain);
    }
    return 0;
}

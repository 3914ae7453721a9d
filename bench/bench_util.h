// What the benchmark programs share: a monotonic clock in seconds, whether a
// generated trace is already on disk, the timed read loop over a trace, and
// timed runs of the suite's programs.
#ifndef BENCH_UTIL_H
#define BENCH_UTIL_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plover.h"

inline double bench_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// True when path names a file with something in it (a trace made earlier).
inline bool bench_file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Seconds for one pass over the trace at path that hands every packet read to
// look(packet), the packets in *packets; negative (after saying why) when the
// trace cannot be read.
template <typename Look>
double bench_read_loop(const std::string &path, uint64_t *packets, Look look) {
    plover_t *trace = trace_create(path.c_str());
    plover_packet_t *packet = trace_create_packet();
    double secs = -1;
    if (!packet || trace_is_err(trace) || trace_start(trace) == -1) {
        trace_perror(trace, "%s", path.c_str());
    } else {
        double start = bench_now();
        uint64_t n = 0;
        while (trace_read_packet(trace, packet) > 0) {
            look(packet);
            n++;
        }
        secs = bench_now() - start;
        *packets = n;
    }
    trace_destroy(trace);
    trace_destroy_packet(packet);
    return secs;
}

// Seconds for a run of the program args[0] with its output to /dev/null,
// negative unless it exits with status 0; its peak resident set in *rss_kb
// when asked for.
inline double bench_run(const std::vector<std::string> &args, long *rss_kb = nullptr) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    double start = bench_now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (rss_kb) *rss_kb = ru.ru_maxrss;
    return bench_now() - start;
}

#endif

// What the benchmark programs share: a monotonic clock in seconds, and
// whether a generated trace is already on disk.
#ifndef BENCH_UTIL_H
#define BENCH_UTIL_H

#include <sys/stat.h>
#include <time.h>

#include <string>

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

#endif

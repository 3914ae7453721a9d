// The benchmark trace generator (gen_trace.cc), for programs that make their
// own traces.
#ifndef BENCH_GEN_TRACE_H
#define BENCH_GEN_TRACE_H

#include <cstdint>
#include <string>

struct GenTraceOptions {
    uint64_t packets = 1000000;
    uint64_t flows = 100000;
    uint64_t seed = 1;
    uint32_t snaplen = 65535;
    bool gzip = false;
    int level = 6;
    uint64_t start = 0;   // seconds after the first time of a trace made with the defaults
};

// Writes the trace to path (a pcap file, gzip-compressed when asked);
// 0, or -1 with the reason in *error.
int gen_trace_write(const GenTraceOptions &options, const char *path, std::string *error);

#endif

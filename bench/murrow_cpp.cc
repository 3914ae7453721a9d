// The anonymiser's costs: cpp_anonymize in addresses per second on distinct
// addresses (new /20 prefixes: 32 block encryptions each; known prefixes: 12;
// as random addresses fill the prefix cache), on a repeat of the last two
// addresses (none), and on the address sequence of a realistic trace; then
// the murrow program on the million-packet benchmark trace, anonymising
// (-s -d -c KEY) against the plain copy of the same trace. The same for IPv6
// addresses (cpp_anonymize6: 128 encryptions for a new /64, 64 for a known
// one, none for an address seen before).
//
//   bench_murrow_cpp [benchmark flags]
//
// The trace (flows-100k.pcap: 1,000,000 packets of 100,000 flows, the same
// file other benchmarks use) is made once under $BENCH_DATA_DIR (or /tmp)
// and kept. The murrow program is looked up beside this one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <plover.h>

#include "bench_util.h"
#include "gen_trace.h"
#include "panon.h"

namespace {

const char KEY[] = "benchmark key, thirty-two bytes!";

std::string trace_path;
std::vector<uint32_t> trace_addresses;   // source, destination of every IPv4 packet, in order

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint64_t load_addresses(const std::string &path) {
    plover_t *t = trace_create(path.c_str());
    plover_packet_t *p = trace_create_packet();
    uint64_t packets = 0;
    if (trace_is_err(t) || trace_start(t) != 0) {
        trace_perror(t, "Opening trace file");
    } else {
        while (trace_read_packet(t, p) > 0) {
            packets++;
            if (plover_ip_t *ip = trace_get_ip(p)) {
                const uint8_t *b = reinterpret_cast<const uint8_t *>(ip);
                trace_addresses.push_back(be32(b + 12));
                trace_addresses.push_back(be32(b + 16));
            }
        }
    }
    trace_destroy_packet(p);
    trace_destroy(t);
    return packets;
}

// The i-th of 2^20 distinct /20 prefixes, in a scattered order.
uint32_t scattered_prefix(uint64_t i) { return uint32_t((i * 0x9e3b5u) & 0xfffff); }

void BM_pp_anonymize(benchmark::State &state) {
    panon_init(KEY);
    uint32_t a = 0x0a000001;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pp_anonymize(a));
        a = a * 1664525u + 1013904223u;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Every address in a /20 never seen before: the whole scheme, 32 blocks.
void BM_cpp_distinct_new_prefix(benchmark::State &state) {
    panon_init(KEY);
    uint64_t i = 0;
    for (auto _ : state) {
        if (i == (uint64_t(1) << 20)) {
            state.PauseTiming();
            panon_init_cache();
            i = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(cpp_anonymize(scattered_prefix(i) << 12 | uint32_t(i & 0xfff)));
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Distinct addresses within 256 known /20 prefixes: 12 blocks each.
void BM_cpp_distinct_known_prefix(benchmark::State &state) {
    panon_init(KEY);
    for (uint32_t k = 0; k < 256; k++) cpp_anonymize(scattered_prefix(k) << 12);
    uint64_t i = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpp_anonymize(scattered_prefix(i & 255) << 12 | uint32_t((i >> 8) & 0xfff)));
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Random distinct addresses from an empty cache: new prefixes at first, then
// more and more known ones, as on a long trace of many hosts.
void BM_cpp_distinct_random(benchmark::State &state) {
    panon_init(KEY);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpp_anonymize(i * 0x9e3779b1u));   // odd multiplier: all distinct
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// One conversation's two addresses in turn: the two-entry cache answers.
void BM_cpp_repeat(benchmark::State &state) {
    panon_init(KEY);
    const uint32_t a = 0x0a000001, b = 0xc0a80101;
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpp_anonymize(flip ? a : b));
        flip = !flip;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// IPv6 (murrow -6): the scheme over 128 bits. 2001:db8:P:P:H:H:H:H with
// the i-th prefix P and host H.
void address6(uint8_t *a, uint64_t prefix, uint64_t host) {
    static const uint8_t base[16] = {0x20, 0x01, 0x0d, 0xb8};
    memcpy(a, base, 16);
    for (int i = 0; i < 4; i++) a[4 + i] = uint8_t(prefix >> (24 - 8 * i));
    for (int i = 0; i < 8; i++) a[8 + i] = uint8_t(host >> (56 - 8 * i));
}

// Without caches: 128 block encryptions.
void BM_pp_anonymize6(benchmark::State &state) {
    panon_init(KEY);
    uint8_t a[16], out[16];
    uint64_t i = 0;
    for (auto _ : state) {
        address6(a, i * 0x9e3779b1u, i);
        pp_anonymize6(a, out);
        benchmark::DoNotOptimize(out);
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Every address in a /64 never seen before: 128 blocks.
void BM_cpp6_distinct_new_prefix(benchmark::State &state) {
    panon_init(KEY);
    uint8_t a[16], out[16];
    uint64_t i = 0;
    for (auto _ : state) {
        address6(a, i * 0x9e3779b1u, i);
        cpp_anonymize6(a, out);
        benchmark::DoNotOptimize(out);
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Distinct hosts within 256 known /64 prefixes: 64 blocks each.
void BM_cpp6_distinct_known_prefix(benchmark::State &state) {
    panon_init(KEY);
    uint8_t a[16], out[16];
    for (uint64_t k = 0; k < 256; k++) {
        address6(a, k, 0);
        cpp_anonymize6(a, out);
    }
    uint64_t i = 1;
    for (auto _ : state) {
        address6(a, i & 255, (i >> 8) * 0x9e3779b97f4a7c15ull);
        cpp_anonymize6(a, out);
        benchmark::DoNotOptimize(out);
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// 4,096 addresses seen before, in turn: the table of results answers.
void BM_cpp6_seen(benchmark::State &state) {
    panon_init(KEY);
    std::vector<std::array<uint8_t, 16>> pool(4096);
    uint8_t out[16];
    for (size_t k = 0; k < pool.size(); k++) {
        address6(pool[k].data(), k % 64, k * 0x9e3779b97f4a7c15ull);
        cpp_anonymize6(pool[k].data(), out);
    }
    size_t i = 0;
    for (auto _ : state) {
        cpp_anonymize6(pool[i++ % pool.size()].data(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// One conversation's two addresses in turn: the two-entry cache answers.
void BM_cpp6_repeat(benchmark::State &state) {
    panon_init(KEY);
    uint8_t a[16], b[16], out[16];
    address6(a, 1, 1);
    address6(b, 2, 2);
    bool flip = false;
    for (auto _ : state) {
        cpp_anonymize6(flip ? a : b, out);
        benchmark::DoNotOptimize(out);
        flip = !flip;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The source and destination of every packet of the benchmark trace, in
// order, from empty caches: what murrow -s -d asks of the cipher.
void BM_cpp_trace_mix(benchmark::State &state) {
    panon_init(KEY);
    for (auto _ : state) {
        panon_init_cache();
        uint32_t x = 0;
        for (uint32_t a : trace_addresses) x ^= cpp_anonymize(a);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * trace_addresses.size()));
}

// Seconds for one murrow run (output to a file beside the trace), or -1.
double run_murrow(const std::string &murrow, bool anonymise, const std::string &out) {
    const double start = bench_now();
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string out_uri = "pcapfile:" + out;
        if (anonymise)
            execl(murrow.c_str(), murrow.c_str(), "-s", "-d", "-c", KEY, trace_path.c_str(), out_uri.c_str(),
                  (char *)nullptr);
        else
            execl(murrow.c_str(), murrow.c_str(), trace_path.c_str(), out_uri.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return bench_now() - start;
}

}  // namespace

BENCHMARK(BM_pp_anonymize);
BENCHMARK(BM_cpp_distinct_new_prefix);
BENCHMARK(BM_cpp_distinct_known_prefix);
BENCHMARK(BM_cpp_distinct_random);
BENCHMARK(BM_cpp_repeat);
BENCHMARK(BM_pp_anonymize6);
BENCHMARK(BM_cpp6_distinct_new_prefix);
BENCHMARK(BM_cpp6_distinct_known_prefix);
BENCHMARK(BM_cpp6_seen);
BENCHMARK(BM_cpp6_repeat);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *dir_env = getenv("BENCH_DATA_DIR");
    const std::string dir = dir_env && *dir_env ? dir_env : "/tmp";
    trace_path = dir + "/flows-100k.pcap";
    if (!bench_file_exists(trace_path)) {
        fprintf(stderr, "generating %s ...\n", trace_path.c_str());
        GenTraceOptions opt;
        opt.packets = 1000000;
        opt.flows = 100000;
        std::string error;
        if (gen_trace_write(opt, trace_path.c_str(), &error) != 0) {
            fprintf(stderr, "bench_murrow_cpp: %s\n", error.c_str());
            return 1;
        }
    }
    const uint64_t packets = load_addresses(trace_path);
    if (!trace_addresses.empty())
        benchmark::RegisterBenchmark("BM_cpp_trace_mix", BM_cpp_trace_mix)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const std::string self(argv[0]);
    const std::string murrow = self.substr(0, self.rfind('/') + 1) + "murrow";
    const std::string out = dir + "/murrow-bench-out.pcap";
    // warm the page cache, then five runs of each, in turn: the best run
    // shows the cost, the median how much a busy machine blurs it
    run_murrow(murrow, false, out);
    std::vector<double> copy, anon;
    for (int i = 0; i < 5; i++) {
        const double c = run_murrow(murrow, false, out), a = run_murrow(murrow, true, out);
        if (c < 0 || a < 0) {
            fprintf(stderr, "bench_murrow_cpp: %s failed on %s\n", murrow.c_str(), trace_path.c_str());
            unlink(out.c_str());
            return 1;
        }
        copy.push_back(c);
        anon.push_back(a);
    }
    unlink(out.c_str());
    std::sort(copy.begin(), copy.end());
    std::sort(anon.begin(), anon.end());
    printf("\nmurrow on %s (%llu packets), best and median of 5 runs:\n", trace_path.c_str(),
           (unsigned long long)packets);
    printf("  plain copy        %7.3f s  %7.3f s  %6.2f Mpackets/s\n", copy[0], copy[2], double(packets) / copy[0] / 1e6);
    printf("  -s -d -c KEY      %7.3f s  %7.3f s  %6.2f Mpackets/s\n", anon[0], anon[2], double(packets) / anon[0] / 1e6);
    printf("  anonymising adds  %6.1f%%   %6.1f%%\n", 100.0 * (anon[0] - copy[0]) / copy[0],
           100.0 * (anon[2] - copy[2]) / copy[2]);
    return 0;
}

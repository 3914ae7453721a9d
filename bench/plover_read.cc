// Reading speed of plover's pcap reader, beside libpcap's pcap_next_ex loop on
// the same file, and of the gzip-compressed file beside zlib's own
// decompression of it (gzread into a large buffer, no packet work at all).
//
//   bench_plover_read [benchmark flags] [TRACE.pcap]
//
// Without a trace, a generated one of a million packets (gen_trace defaults)
// is made once under $BENCH_DATA_DIR (or /tmp) and kept for later runs; the
// gzip copy sits beside the plain file. Every run reads whole files from the
// page cache (both are read once before timing).
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fennel.h"
#include "bench_util.h"
#include "gen_trace.h"
#include "plover.h"

namespace {

// Both paths are set by main before any benchmark runs, and the benchmark functions read them from
// here.
std::string plain_path, gzip_path;
// Packets in one pass over the plain file, counted once by main. bm_zlib borrows the number
// because it never looks at packets itself.
uint64_t file_packets = 0;
// Indexed by the enum below, so the two must keep the same order. Zero means no rate was noted,
// and main then leaves out the summary line that needs it.
double best_rate[4] = {0, 0, 0, 0};   // packets per second: plover, libpcap, plover gzip, zlib
enum { PLOVER, LIBPCAP, PLOVER_GZIP, ZLIB };

// Size on disk, or 0 when stat fails.
int64_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

// Both arguments describe a single pass over the file and are multiplied by the iterations here.
// The bytes are those on disk, so the gzip benchmarks report compressed bytes per second.
void record(benchmark::State &state, uint64_t packets, int64_t bytes) {
    state.SetItemsProcessed((int64_t)(packets * state.iterations()));
    state.SetBytesProcessed(bytes * (int64_t)state.iterations());
    state.counters["packets"] = (double)packets;
}

// Keeps the fastest single pass. The library may call a benchmark function several times while it
// settles on an iteration count, and the maximum carries over all those calls. A pass of 1,000,000
// packets in 0.25 s notes 4,000,000; a zero duration is ignored to avoid the division.
void note_rate(int which, uint64_t packets, double seconds) {
    if (seconds > 0 && packets / seconds > best_rate[which]) best_rate[which] = (double)packets / seconds;
}

// One iteration is a whole pass: opening, reading to the end and destroying all fall between the
// two clock readings. The packet count restarts with each pass, while the byte sum runs on and
// serves only to keep the reads from being optimised away.
void bm_plover(benchmark::State &state, const std::string &path, int which) {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        plover_t *trace = trace_create(path.c_str());
        plover_packet_t *packet = trace_create_packet();
        if (trace_is_err(trace) || trace_start(trace) != 0) {
            state.SkipWithError(trace_get_err(trace).problem);
            trace_destroy_packet(packet);
            trace_destroy(trace);
            return;
        }
        packets = 0;
        while (trace_read_packet(trace, packet) > 0) {
            packets++;
            bytes += trace_get_capture_length(packet);
        }
        // The read loop stops on an error as well as at the end of the file. Without this check a
        // partly read trace would count as a full pass.
        if (trace_is_err(trace)) {
            state.SkipWithError(trace_get_err(trace).problem);
            trace_destroy_packet(packet);
            trace_destroy(trace);
            return;
        }
        trace_destroy_packet(packet);
        trace_destroy(trace);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s gives 1
        // - 0.8 = 0.2 s.
        note_rate(which, packets, (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
        benchmark::DoNotOptimize(bytes);
    }
    record(state, packets, file_size(path));
}

// Opening and closing are timed here too, so that a pass covers the same span as in bm_plover.
void bm_libpcap(benchmark::State &state) {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        char errbuf[PCAP_ERRBUF_SIZE];
        pcap_t *p = pcap_open_offline(plain_path.c_str(), errbuf);
        if (!p) {
            state.SkipWithError(errbuf);
            return;
        }
        packets = 0;
        struct pcap_pkthdr *h;
        const u_char *data;
        int rc;
        while ((rc = pcap_next_ex(p, &h, &data)) == 1) {
            packets++;
            bytes += h->caplen;
        }
        pcap_close(p);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        note_rate(LIBPCAP, packets, (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
        benchmark::DoNotOptimize(bytes);
    }
    record(state, packets, file_size(plain_path));
}

// The output buffer is allocated once, outside the timed passes.
void bm_zlib(benchmark::State &state) {
    std::vector<char> buf(1 << 20);
    uint64_t total = 0;
    for (auto _ : state) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        gzFile f = gzopen(gzip_path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("gzopen failed");
            return;
        }
        // Has to come before the first gzread, since zlib refuses to change the buffer size once
        // reading has begun.
        gzbuffer(f, 1 << 20);
        int n;
        while ((n = gzread(f, buf.data(), (unsigned)buf.size())) > 0) total += (uint64_t)n;
        gzclose(f);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        // Dividing the known packet count by the decompression time puts zlib in packets per
        // second, comparable with the plover gzip rate.
        note_rate(ZLIB, file_packets, (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
        benchmark::DoNotOptimize(total);
    }
    // the same packets went by, though nothing looked at them
    record(state, file_packets, file_size(gzip_path));
}

void warm(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return;
    // Static, to keep a megabyte off the stack.
    static char buf[1 << 20];
    while (fread(buf, 1, sizeof buf, f) > 0) {
    }
    fclose(f);
}

bool gzip_copy(const std::string &from, const std::string &to) {
    io_t *in = fennel_create(from.c_str());
    // The output is created only once the input has opened, so a missing source leaves no empty
    // copy behind.
    iow_t *out = in ? fennel_wcreate(to.c_str(), FENNEL_COMPRESS_ZLIB, 6, 0) : nullptr;
    bool ok = in && out;
    std::vector<char> buf(1 << 20);
    int64_t n;
    while (ok && (n = fennel_read(in, buf.data(), (int64_t)buf.size())) > 0)
        ok = fennel_wwrite(out, buf.data(), n) == n;
    if (in) fennel_destroy(in);
    // A failure on closing the writer also fails the copy, even if each write succeeded.
    if (out && fennel_wdestroy(out) != 0) ok = false;
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    // Takes the benchmark flags out of argv, so what remains in argv[1] is the trace path.
    benchmark::Initialize(&argc, argv);
    const char *dir_env = getenv("BENCH_DATA_DIR");
    std::string dir = dir_env && *dir_env ? dir_env : "/tmp";
    if (argc > 1) {
        plain_path = argv[1];
        // With no slash, rfind gives npos and adding 1 wraps to 0, which keeps the whole name. For
        // /data/a.pcap the copy becomes a.pcap.bench.gz in the data directory, not beside the
        // trace.
        std::string base = plain_path.substr(plain_path.rfind('/') + 1);
        gzip_path = dir + "/" + base + ".bench.gz";
    } else {
        plain_path = dir + "/plover_read_1M.pcap";
        gzip_path = plain_path + ".gz";
        if (!bench_file_exists(plain_path)) {
            fprintf(stderr, "generating %s ...\n", plain_path.c_str());
            std::string error;
            GenTraceOptions opt;
            if (gen_trace_write(opt, plain_path.c_str(), &error) != 0) {
                fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        }
    }
    if (!bench_file_exists(gzip_path)) {
        fprintf(stderr, "compressing %s ...\n", gzip_path.c_str());
        if (!gzip_copy(plain_path, gzip_path)) {
            fprintf(stderr, "%s: cannot write the gzip copy\n", gzip_path.c_str());
            return 1;
        }
    }
    warm(plain_path);
    warm(gzip_path);
    {
        // An untimed pass that fills file_packets; it must precede the benchmarks because bm_zlib
        // reports with that count.
        plover_t *t = trace_create(plain_path.c_str());
        plover_packet_t *p = trace_create_packet();
        if (trace_is_err(t) || trace_start(t) != 0) {
            trace_perror(t, "Opening trace file");
            return 1;
        }
        while (trace_read_packet(t, p) > 0) file_packets++;
        trace_destroy_packet(p);
        trace_destroy(t);
    }
    fprintf(stderr, "%s: %llu packets, %lld bytes; gzip copy %lld bytes\n", plain_path.c_str(),
            (unsigned long long)file_packets, (long long)file_size(plain_path), (long long)file_size(gzip_path));

    // Wall-clock time drives the library's rates, matching the monotonic clock behind best_rate.
    benchmark::RegisterBenchmark("plover_read/pcap", [](benchmark::State &s) { bm_plover(s, plain_path, PLOVER); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("libpcap_next_ex/pcap", bm_libpcap)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("plover_read/pcap.gz", [](benchmark::State &s) { bm_plover(s, gzip_path, PLOVER_GZIP); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("zlib_gzread/pcap.gz", bm_zlib)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Either rate is zero when a benchmark flag filtered that benchmark out or it failed. A ratio
    // above 1 means plover was faster.
    if (best_rate[PLOVER] > 0 && best_rate[LIBPCAP] > 0)
        printf("plain pcap: plover %.2f Mpackets/s, libpcap %.2f Mpackets/s (plover/libpcap %.2f)\n",
               best_rate[PLOVER] / 1e6, best_rate[LIBPCAP] / 1e6, best_rate[PLOVER] / best_rate[LIBPCAP]);
    // Here zlib alone is the yardstick: 2 Mpackets/s against 4 prints 0.50, meaning that reading
    // packets took twice as long as bare decompression.
    if (best_rate[PLOVER_GZIP] > 0 && best_rate[ZLIB] > 0)
        printf("gzip pcap: plover %.2f Mpackets/s, zlib alone %.2f Mpackets/s (plover/zlib %.2f)\n",
               best_rate[PLOVER_GZIP] / 1e6, best_rate[ZLIB] / 1e6, best_rate[PLOVER_GZIP] / best_rate[ZLIB]);
    return 0;
}

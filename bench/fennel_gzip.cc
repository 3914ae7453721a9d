// gzip reading through fennel against zlib's own inflate on the same file:
// the ratio of the two is what matters (the goal: fennel within 10%).
//   bench_fennel_gzip [--benchmark_report_aggregates_only=true]
// The input (64 MiB of trace-like bytes, gzip level 6) is made once under
// $BENCH_DATA_DIR (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "fennel.h"

namespace {

constexpr size_t kPlainSize = 64u << 20;
constexpr size_t kChunk = 1 << 20;

// Packet-like records: a 16-byte header, headers that repeat with small
// changes, a payload of text or noise.
std::vector<uint8_t> trace_like(size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n + 2048);
    uint32_t x = 12345;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char text[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: nginx\r\n\r\n<html><body>";
    uint32_t seq = 1;
    while (out.size() < n) {
        uint32_t len = 60 + next() % 1400;
        const uint8_t hdr[16] = {(uint8_t)seq, (uint8_t)(seq >> 8), 0x5e, 0x65, (uint8_t)next(), 0x10, 0, 0,
                                 (uint8_t)len, (uint8_t)(len >> 8), 0, 0, (uint8_t)len, (uint8_t)(len >> 8), 0, 0};
        out.insert(out.end(), hdr, hdr + 16);
        for (uint32_t i = 0; i < 54; i++) out.push_back((uint8_t)(i < 12 ? 0x02 + i : (i * seq) & (i < 40 ? 0 : 0xff)));
        bool noisy = next() % 4 == 0;
        for (uint32_t i = 54; i < len; i++) out.push_back(noisy ? (uint8_t)next() : (uint8_t)text[i % (sizeof text - 1)]);
        seq++;
    }
    out.resize(n);
    return out;
}

const std::string &input_path() {
    static std::string path = [] {
        const char *dir = std::getenv("BENCH_DATA_DIR");
        std::string p = std::string(dir ? dir : "/tmp") + "/fennel_gzip_bench.gz";
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || st.st_size == 0) {
            std::vector<uint8_t> data = trace_like(kPlainSize);
            gzFile gz = gzopen((p + ".tmp").c_str(), "wb6");
            if (!gz || gzwrite(gz, data.data(), (unsigned)data.size()) != (int)data.size() || gzclose(gz) != Z_OK) {
                std::fprintf(stderr, "cannot write %s\n", p.c_str());
                std::exit(1);
            }
            std::rename((p + ".tmp").c_str(), p.c_str());
        }
        return p;
    }();
    return path;
}

// zlib alone: read(2) 1 MiB at a time, inflate into a 1 MiB buffer.
void BM_ZlibInflate(benchmark::State &state) {
    std::vector<uint8_t> in(kChunk), out(kChunk);
    for (auto _ : state) {
        int fd = open(input_path().c_str(), O_RDONLY);
        z_stream zs{};
        inflateInit2(&zs, 16 + MAX_WBITS);
        size_t total = 0;
        int r = Z_OK;
        while (r != Z_STREAM_END) {
            if (zs.avail_in == 0) {
                ssize_t n = read(fd, in.data(), in.size());
                if (n <= 0) break;
                zs.next_in = in.data();
                zs.avail_in = (uInt)n;
            }
            zs.next_out = out.data();
            zs.avail_out = (uInt)out.size();
            r = inflate(&zs, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) state.SkipWithError("inflate failed");
            total += out.size() - zs.avail_out;
        }
        inflateEnd(&zs);
        close(fd);
        if (total != kPlainSize) state.SkipWithError("short output");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPlainSize);
}

// fennel, reading as much as the caller's buffer holds.
void BM_FennelRead(benchmark::State &state) {
    const int64_t chunk = state.range(0);
    std::vector<uint8_t> out((size_t)chunk);
    for (auto _ : state) {
        io_t *io = fennel_create(input_path().c_str());
        size_t total = 0;
        int64_t n;
        while ((n = fennel_read(io, out.data(), chunk)) > 0) total += (size_t)n;
        if (n < 0) state.SkipWithError(fennel_strerror());
        fennel_destroy(io);
        if (total != kPlainSize) state.SkipWithError("short output");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPlainSize);
}

// fennel as the capture layer reads a trace: a peek at the start, then a
// 16-byte record header and the record it announces, one after another.
void BM_FennelReadRecords(benchmark::State &state) {
    std::vector<uint8_t> rec(65536);
    for (auto _ : state) {
        io_t *io = fennel_create(input_path().c_str());
        uint8_t magic[4];
        fennel_peek(io, magic, 4);
        size_t total = 0;
        uint8_t hdr[16];
        for (;;) {
            int64_t n = fennel_read(io, hdr, 16);
            if (n <= 0) break;
            total += (size_t)n;
            size_t len = (size_t)(hdr[8] | hdr[9] << 8);
            if (len > rec.size()) len = rec.size();
            n = fennel_read(io, rec.data(), (int64_t)len);
            if (n <= 0) break;
            total += (size_t)n;
        }
        fennel_destroy(io);
        if (total != kPlainSize) state.SkipWithError("short output");
        benchmark::DoNotOptimize(rec.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPlainSize);
}

}  // namespace

// Five runs each: on a shared machine the median is the figure to compare.
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_FennelRead)->Arg(1 << 20)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_FennelReadRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

BENCHMARK_MAIN();

// Writers against readers: the first byte picks a method and level, the
// second how the data is cut into writes; the rest is written through fennel
// into a memory file and must read back the same. A difference aborts.
// (Uncompressed output is compared as it lies in the file: plain data that
// happens to start with a compressor's magic is, by design, read as that.)
#include <cstring>

#include "fuzz_fennel_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    int method = data[0] % 7;  // FENNEL_COMPRESS_NONE .. FENNEL_COMPRESS_LZ4
    int level = (data[0] / 7) % 10;
    // xz's top presets set up hundreds of megabytes per writer
    if (method == FENNEL_COMPRESS_LZMA && level > 3) level = 3;
    size_t chunk = 1 + data[1] * 17u;
    data += 2;
    size -= 2;

    char path[64];
    int fd = fuzz_fennel::memory_file(path, sizeof path);
    if (ftruncate(fd, 0) != 0) return 0;
    iow_t *w = fennel_wcreate(path, method, level, 0);
    if (!w) std::abort();
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        if (fennel_wwrite(w, data + at, (int64_t)n) != (int64_t)n) std::abort();
    }
    if (fennel_wdestroy(w) != 0) std::abort();

    io_t *io = method == FENNEL_COMPRESS_NONE ? stdio_open(path) : fennel_create(path);
    if (!io) std::abort();
    std::vector<uint8_t> back(size + 1);
    int64_t n = fennel_read(io, back.data(), (int64_t)back.size());
    if (n != (int64_t)size || std::memcmp(back.data(), data, size) != 0) {
        std::fprintf(stderr, "method %d level %d: %lld bytes back of %zu (%s)\n", method, level, (long long)n, size,
                     n < 0 ? fennel_strerror() : "");
        std::abort();
    }
    fennel_destroy(io);
    return 0;
}

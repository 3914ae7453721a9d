// Shared by the fennel fuzz targets: puts an input (after a fixed prefix, the
// magic of the method a target aims at) into a memory file and reads it back
// through the whole reader stack, with peeks, reads of changing sizes and a
// rewinding seek. Output is capped so that a small bomb does not stall the run.
#ifndef FUZZ_FENNEL_COMMON_H
#define FUZZ_FENNEL_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fennel.h"

namespace fuzz_fennel {

// One memory file for the whole run; each input replaces its contents.
inline int memory_file(char *path, size_t len) {
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("fennel-fuzz", 0);
        if (fd < 0) std::abort();
    }
    std::snprintf(path, len, "/proc/self/fd/%d", fd);
    return fd;
}

inline bool put(int fd, const uint8_t *a, size_t alen, const uint8_t *b, size_t blen) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
    if (alen && write(fd, a, alen) != (ssize_t)alen) return false;
    if (blen && write(fd, b, blen) != (ssize_t)blen) return false;
    return true;
}

inline void read_stack(const uint8_t *prefix, size_t plen, const uint8_t *data, size_t size) {
    char path[64];
    int fd = memory_file(path, sizeof path);
    if (!put(fd, prefix, plen, data, size)) return;
    io_t *io = fennel_create(path);
    if (!io) return;
    static std::vector<uint8_t> buf(1 << 20);
    static const int64_t sizes[] = {1, 16, 1500, 4096, 65536, 1 << 20};
    const int64_t cap = 8 << 20;
    int64_t total = 0;
    for (unsigned turn = (unsigned)(size % 6); total < cap; turn++) {
        uint8_t head[20];
        if (fennel_peek(io, head, sizeof head) < 0) break;
        int64_t n = fennel_read(io, buf.data(), sizes[turn % 6]);
        if (n <= 0) break;
        total += n;
        if (turn == size % 6 + 3 && size % 3 == 0) fennel_seek(io, 0, SEEK_SET);
    }
    fennel_tell(io);
    fennel_destroy(io);
}

}  // namespace fuzz_fennel

#endif

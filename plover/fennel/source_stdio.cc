// The plain-file source "stdio": one descriptor, one read(2) per read. It sits
// at the bottom of every reader stack and adds no message of its own.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "fennel_int.h"

// Callers set it (fennel.h) and the library reads it, so both must see one
// object: the library reads it through a hidden name of its own definition,
// which a program's variable of the same name cannot take the place of, and
// programs reach this object through their global offset table (fennel.h
// declares it weak, so no copy relocation splits it in two).
extern "C" {
int force_directio_read = 0;
extern int directio_requested __attribute__((alias("force_directio_read"), visibility("hidden")));
}

namespace fennel {

const io_source_t stdio_source = {
    "stdio", stdio_read, nullptr, stdio_tell, stdio_seek, stdio_close,
};

}  // namespace fennel

static stdio_t *state_of(io_t *io) { return static_cast<stdio_t *>(io->data); }

io_t *stdio_open(const char *filename) {
    io_t *io = static_cast<io_t *>(std::malloc(sizeof(io_t)));
    stdio_t *st = static_cast<stdio_t *>(std::malloc(sizeof(stdio_t)));
    if (!io || !st) {
        std::free(io);
        std::free(st);
        errno = ENOMEM;
        return nullptr;
    }
    io->data = st;
    io->source = &fennel::stdio_source;

    if (filename[0] == '-' && filename[1] == '\0') {
        st->fd = 0;
        return io;
    }

    int flags = O_RDONLY;
    if (directio_requested) flags |= O_DIRECT;
    st->fd = open(filename, flags);
    // Some file systems (tmpfs, some FUSE mounts) refuse O_DIRECT outright;
    // the file is still readable, only without the kernel cache bypass.
    if (st->fd < 0 && errno == EINVAL && (flags & O_DIRECT)) st->fd = open(filename, O_RDONLY);
    if (st->fd < 0) {
        int e = errno;
        std::free(st);
        std::free(io);
        errno = e;
        return nullptr;
    }
    return io;
}

int64_t stdio_read(io_t *io, void *buffer, int64_t len) {
    if (len < 0) {
        errno = EINVAL;
        return -1;
    }
    size_t want = len > SSIZE_MAX ? SSIZE_MAX : (size_t)len;
    int fd = state_of(io)->fd;
    ssize_t r = read(fd, buffer, want);
    if (r < 0 && errno == EINVAL) {
        // An O_DIRECT descriptor rejects buffers, lengths or offsets that are
        // not aligned to the device's blocks. The buffered layer keeps its own
        // reads aligned; anything else (a caller's buffer, an odd offset after
        // a seek, the tail of the file) drops the descriptor back to normal
        // reads rather than fail.
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0 && (fl & O_DIRECT) && fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0) r = read(fd, buffer, want);
        else errno = EINVAL;
    }
    return r;
}

int64_t stdio_tell(io_t *io) { return lseek(state_of(io)->fd, 0, SEEK_CUR); }

int64_t stdio_seek(io_t *io, int64_t offset, int whence) {
    return lseek(state_of(io)->fd, offset, whence);
}

void stdio_close(io_t *io) {
    close(state_of(io)->fd);
    std::free(io->data);
    std::free(io);
}

// The plain writer: a descriptor with a large buffer. It is the whole writer
// for FENNEL_COMPRESS_NONE and the bottom of every compressing writer.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Collects writes in a 1 MiB buffer and passes them to a file descriptor. file_wopen opens the
// file or takes standard output, and the functions in file_wsource reach the FileWriter through
// iow->data. Once a write fails the error is latched and later writes are refused. finish flushes
// and closes once; file_close reaches it through the destructor.
constexpr size_t kCapacity = 1 << 20;

class FileWriter : public Writer {
public:
    int fd = -1;
    bool is_stdout = false;
    std::string name;
    uint8_t *buf = nullptr;
    size_t fill = 0;
    bool finished = false;

    ~FileWriter() override {
        // Runs finish for callers that did not; its result is lost here, so only a direct call
        // reports a failed last flush or close.
        finish();
        std::free(buf);
    }

    int write_all(const uint8_t *p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                // set_error may change errno, so it is saved and put back for the caller.
                int e = errno;
                set_error("%s: %s", name.c_str(), std::strerror(e));
                errno = e;
                error.latch();
                return -1;
            }
            p += w;
            // write may take only part of the bytes, so the loop goes on with the rest.
            n -= (size_t)w;
        }
        return 0;
    }

    int flush_buffer() {
        size_t n = fill;
        // Emptied before writing, so bytes of a failed write are not sent again by a later flush.
        fill = 0;
        return write_all(buf, n);
    }

    int64_t write(const uint8_t *p, size_t len) {
        if (error.failed) return error.raise();
        if (fill + len <= kCapacity) {
            std::memcpy(buf + fill, p, len);
            fill += len;
            return (int64_t)len;
        }
        // With 1,000,000 bytes held, 100,000 more exceed 1,048,576: the old bytes go out first,
        // which keeps the order, and the new ones start the buffer.
        if (flush_buffer() < 0) return -1;
        // A piece of at least the whole capacity skips the buffer.
        if (len >= kCapacity) {
            if (write_all(p, len) < 0) return -1;
        } else {
            std::memcpy(buf, p, len);
            fill = len;
        }
        return (int64_t)len;
    }

    int finish() override {
        if (finished) return error.failed ? -1 : 0;
        finished = true;
        if (fd < 0) return 0;
        int rc = error.failed ? -1 : flush_buffer();
        // close comes before the test of rc, so the descriptor is released even after a failed
        // flush, and the earlier error is the one kept.
        if (!is_stdout && close(fd) < 0 && rc == 0) {
            int e = errno;
            set_error("%s: %s", name.c_str(), std::strerror(e));
            errno = e;
            error.latch();
            rc = -1;
        }
        if (rc < 0 && !error.failed) error.latch();
        return rc;
    }
};

// data holds a Writer pointer, so the void pointer must become that type again before the
// downcast.
FileWriter *state_of(iow_t *iow) { return static_cast<FileWriter *>(static_cast<Writer *>(iow->data)); }

int64_t file_write(iow_t *iow, const void *buffer, int64_t len) {
    FileWriter *w = state_of(iow);
    if (w->finished) {
        errno = EINVAL;
        set_error("%s: write after the file was closed", w->name.c_str());
        return -1;
    }
    return w->write(static_cast<const uint8_t *>(buffer), (size_t)len);
}

int file_flush(iow_t *iow) {
    FileWriter *w = state_of(iow);
    if (w->error.failed) return (int)w->error.raise();
    if (w->finished) return 0;
    return w->flush_buffer();
}

void file_close(iow_t *iow) {
    delete state_of(iow);
    std::free(iow);
}

const iow_source_t file_wsource = {"stdio", file_write, file_flush, file_close};

}  // namespace

iow_t *file_wopen(const char *filename, int flags) {
    iow_t *iow = static_cast<iow_t *>(std::malloc(sizeof(iow_t)));
    FileWriter *w = new (std::nothrow) FileWriter;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(kCapacity));
    if (!iow || !w || !buf) {
        // w does not own buf yet, so both are freed separately.
        std::free(iow);
        delete w;
        std::free(buf);
        errno = ENOMEM;
        set_error("out of memory for a write buffer");
        return nullptr;
    }
    w->buf = buf;
    if (std::strcmp(filename, "-") == 0) {
        w->fd = 1;
        w->is_stdout = true;
        w->name = "standard output";
    } else {
        int oflags = O_WRONLY | O_CREAT | flags;
        if (!(flags & O_APPEND)) oflags |= O_TRUNC;
        w->fd = open(filename, oflags, 0666);
        w->name = filename;
        if (w->fd < 0) {
            int e = errno;
            set_error("%s: %s", filename, std::strerror(e));
            // This also frees buf, which w owns by now; errno is restored after the clean-up.
            delete w;
            std::free(iow);
            errno = e;
            return nullptr;
        }
    }
    iow->source = &file_wsource;
    iow->data = static_cast<Writer *>(w);
    return iow;
}

}  // namespace fennel

// The generic entry points: building reader stacks (the method is told by the
// first bytes, never by the name), full reads, writers by method, the method
// table and the last failure's message.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// One message per thread, so a failure in one thread does not replace another's. Longer messages
// are cut to 511 characters.
thread_local char last_error[512] = "no error";
// Counts the messages set, which lets fennel_seek tell a fresh message from an old one.
thread_local unsigned last_serial = 0;

}  // namespace

void set_error(const char *fmt, ...) {
    // Formatted aside first, because an argument may point into last_error itself, which
    // fennel_strerror hands out.
    char tmp[sizeof last_error];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    std::memcpy(last_error, tmp, sizeof tmp);
    last_serial++;
}

unsigned error_serial() { return last_serial; }

// Must be called right after the failure, before another call changes errno or the message. An
// errno of 0 becomes EIO, so raise does not report a failure without a cause.
void StickyError::latch() {
    failed = true;
    err = errno ? errno : EIO;
    std::snprintf(msg, sizeof msg, "%s", last_error);
}

// Repeats the latched failure as if it had just happened. errno is set last because formatting the
// message may change it.
int64_t StickyError::raise() const {
    set_error("%s", msg);
    errno = err;
    return -1;
}

namespace {

using Opener = io_t *(*)(io_t *below);

// The zstd and LZ4 frame formats share the skippable-frame magic; a stream
// that starts with skippable frames is told by the first real frame after
// them (when it is near enough to be peeked).
Opener detect_after_skippable(io_t *buf) {
    // Peeking consumes nothing, so the chosen decoder still sees the stream from its first byte,
    // skippable frames included.
    uint8_t head[64 * 1024 + 4];
    int64_t n = buf->source->peek(buf, head, sizeof head);
    size_t at = 0;
    while (n >= 0 && at + 8 <= (size_t)n) {
        const uint8_t *p = head + at;
        if ((p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18) {
            // The length is little-endian and leaves out the 8 header bytes: 10 00 00 00 means 16,
            // so the next frame is looked for 24 bytes on.
            uint32_t size = p[4] | p[5] << 8 | p[6] << 16 | (uint32_t)p[7] << 24;
            // A frame longer than the peeked bytes hides what follows it, and the answer falls
            // back to zstd.
            if (size > sizeof head) break;
            at += 8 + size;
            continue;
        }
        if (p[0] == 0x04 && p[1] == 0x22 && p[2] == 0x4d && p[3] == 0x18) return lz4_open;
        break;
    }
    return zstd_open;
}

// Each test checks n before it looks at the bytes, so a very short or empty file matches nothing.
// Null means the data is read as it is.
Opener detect(io_t *buf, const uint8_t *m, size_t n) {
    static const uint8_t lzop_magic[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0d, 0x0a, 0x1a, 0x0a};
    static const uint8_t xz_magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
    if (n >= 2 && m[0] == 0x1f && m[1] == 0x8b) return gzip_open;
    if (n >= 4 && m[0] == 'B' && m[1] == 'Z' && m[2] == 'h' && m[3] >= '1' && m[3] <= '9') return bzip2_open;
    if (n >= sizeof xz_magic && std::memcmp(m, xz_magic, sizeof xz_magic) == 0) return xz_open;
    if (n >= sizeof lzop_magic && std::memcmp(m, lzop_magic, sizeof lzop_magic) == 0) return lzo_open;
    if (n >= 4 && m[0] == 0x28 && m[1] == 0xb5 && m[2] == 0x2f && m[3] == 0xfd) return zstd_open;
    if (n >= 4 && m[0] == 0x04 && m[1] == 0x22 && m[2] == 0x4d && m[3] == 0x18) return lz4_open;
    if (n >= 8 && (m[0] & 0xf0) == 0x50 && m[1] == 0x2a && m[2] == 0x4d && m[3] == 0x18)
        return detect_after_skippable(buf);
    return nullptr;
}

// Keeps the message of a failure while the stack is torn down.
void fail_open(io_t *io, const char *filename) {
    int e = errno;
    // A copy is needed because closing may set another message, and the text is also an argument
    // of the set_error below.
    char why[sizeof last_error];
    std::snprintf(why, sizeof why, "%s", last_error);
    if (io) io->source->close(io);
    set_error("%s: %s", filename, why);
    errno = e;
}

}  // namespace
}  // namespace fennel

using namespace fennel;

extern "C" {

const fennel_compression_type fennel_compression_types[] = {
    {"gzip", "gz", FENNEL_COMPRESS_ZLIB},
    {"bzip2", "bz2", FENNEL_COMPRESS_BZ2},
    {"lzo", "lzo", FENNEL_COMPRESS_LZO},
    {"lzma", "xz", FENNEL_COMPRESS_LZMA},
    {"zstd", "zst", FENNEL_COMPRESS_ZSTD},
    {"lz4", "lz4", FENNEL_COMPRESS_LZ4},
    {"none", "", FENNEL_COMPRESS_NONE},
    {nullptr, nullptr, 0},
};
// The table never changes, but a copy of it would still be a second table:
// the records fennel_lookup_compression_type answers with would not be the
// ones a program finds in fennel_compression_types. The library reads it
// under a hidden name of its own definition (a program's object of the same
// name cannot stand in for it) and fennel.h declares it weak, so programs
// read this one through their global offset table.
extern decltype(fennel_compression_types) method_table
    __attribute__((alias("fennel_compression_types"), visibility("hidden")));

// Points at the calling thread's own buffer, which its next failure overwrites; copy the text to
// keep it.
const char *fennel_strerror(void) { return last_error; }

// Compares device and inode rather than names, so "a.pcap" and "./a.pcap" or two hard links count
// as the same. An output that does not exist yet gives false, and so does anything but a regular
// file, such as a terminal used for both ends.
bool fennel_same_file(const char *input, const char *output) {
    if (!input || !output) return false;
    struct stat in, out;
    bool have_in = std::strcmp(input, "-") == 0 ? fstat(STDIN_FILENO, &in) == 0 : stat(input, &in) == 0;
    bool have_out = std::strcmp(output, "-") == 0 ? fstat(STDOUT_FILENO, &out) == 0 : stat(output, &out) == 0;
    return have_in && have_out && S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

const fennel_compression_type *fennel_lookup_compression_type(const char *name) {
    if (!name) return nullptr;
    for (const fennel_compression_type *t = method_table; t->name; t++)
        if (std::strcmp(t->name, name) == 0) return t;
    return nullptr;
}

namespace {

// A file's reader: the method told by its first bytes, and with an offset of
// 0 or more, decoding from that offset of the file (a frame's start) instead
// of its beginning.
io_t *open_file(const char *filename, int64_t offset) {
    io_t *bottom = stdio_open(filename);
    if (!bottom) {
        int e = errno;
        set_error("%s: %s", filename, std::strerror(e));
        errno = e;
        return nullptr;
    }
    io_t *buf = buffered_open(bottom, kFileBuffer);
    if (!buf) {
        fail_open(bottom, filename);
        return nullptr;
    }
    uint8_t magic[16];
    int64_t n = buf->source->peek(buf, magic, sizeof magic);
    if (n < 0) {
        fail_open(buf, filename);
        return nullptr;
    }
    Opener open = detect(buf, magic, (size_t)n);
    if (offset >= 0 && buf->source->seek(buf, offset, SEEK_SET) != offset) {
        if (errno == 0) errno = EINVAL;
        fail_open(buf, filename);
        return nullptr;
    }
    if (!open) return buf;
    io_t *dec = open(buf);
    if (!dec) {
        fail_open(buf, filename);
        return nullptr;
    }
    io_t *top = buffered_open(dec, kDecodedBuffer);
    if (!top) {
        fail_open(dec, filename);
        return nullptr;
    }
    return top;
}

}  // namespace

io_t *fennel_create(const char *filename) {
    if (!filename) {
        errno = EINVAL;
        set_error("no file name");
        return nullptr;
    }
    return open_file(filename, -1);
}

int fennel_file_method(const char *filename) {
    io_t *bottom = filename ? stdio_open(filename) : nullptr;
    if (!bottom) return -1;
    io_t *buf = buffered_open(bottom, 64 * 1024 + 16);
    if (!buf) {
        bottom->source->close(bottom);
        return -1;
    }
    uint8_t magic[16];
    int64_t n = buf->source->peek(buf, magic, sizeof magic);
    int method = -1;
    if (n >= 0) {
        Opener open = detect(buf, magic, (size_t)n);
        method = !open               ? FENNEL_COMPRESS_NONE
                 : open == gzip_open  ? FENNEL_COMPRESS_ZLIB
                 : open == bzip2_open ? FENNEL_COMPRESS_BZ2
                 : open == xz_open    ? FENNEL_COMPRESS_LZMA
                 : open == lzo_open   ? FENNEL_COMPRESS_LZO
                 : open == zstd_open  ? FENNEL_COMPRESS_ZSTD
                                      : FENNEL_COMPRESS_LZ4;
    }
    buf->source->close(buf);
    return method;
}

io_t *fennel_create_at(const char *filename, int64_t compressed_offset) {
    if (!filename || std::strcmp(filename, "-") == 0 || compressed_offset < 0) {
        errno = EINVAL;
        set_error("%s: a reader from an offset needs a file and an offset of 0 or more",
                  filename ? filename : "no file name");
        return nullptr;
    }
    return open_file(filename, compressed_offset);
}

// Repeats short reads until len bytes are there, so a smaller count means the end or a failure. If
// 60 of 100 bytes arrive before an error, 60 is returned.
int64_t fennel_read(io_t *io, void *buffer, int64_t len) {
    if (!io || len < 0 || (!buffer && len > 0)) {
        errno = EINVAL;
        set_error("read: invalid arguments");
        return -1;
    }
    uint8_t *p = static_cast<uint8_t *>(buffer);
    int64_t got = 0;
    while (got < len) {
        int64_t r = io->source->read(io, p + got, len - got);
        if (r < 0) {
            // A signal that interrupts the read is no failure; the same remaining range is asked
            // for again.
            if (errno == EINTR) continue;
            // every layer but the bare plain source says what went wrong
            if (io->source == &stdio_source) {
                int e = errno;
                set_error("read: %s", std::strerror(e));
                errno = e;
            }
            // What was read is handed out; the failure comes with the next call
            // (every layer but a bare stdio one keeps failing once it failed).
            return got > 0 ? got : -1;
        }
        if (r == 0) break;
        got += r;
    }
    return got;
}

int64_t fennel_peek(io_t *io, void *buffer, int64_t len) {
    if (!io || len < 0 || (!buffer && len > 0)) {
        errno = EINVAL;
        set_error("peek: invalid arguments");
        return -1;
    }
    if (!io->source->peek) {
        errno = ENOTSUP;
        set_error("peek: the %s source cannot peek", io->source->name);
        return -1;
    }
    return io->source->peek(io, buffer, len);
}

int64_t fennel_tell(io_t *io) {
    if (!io) {
        errno = EINVAL;
        return -1;
    }
    if (!io->source->tell) {
        errno = ESPIPE;
        set_error("tell: the %s source has no position", io->source->name);
        return -1;
    }
    return io->source->tell(io);
}

int64_t fennel_seek(io_t *io, int64_t offset, int whence) {
    if (!io) {
        errno = EINVAL;
        return -1;
    }
    if (!io->source->seek) {
        errno = ESPIPE;
        set_error("seek: the %s source cannot seek", io->source->name);
        return -1;
    }
    // Some sources set only errno when a seek fails. An unchanged serial shows that, and the
    // system's text is used; otherwise the source's more exact message stays.
    unsigned serial = error_serial();
    int64_t r = io->source->seek(io, offset, whence);
    if (r < 0 && error_serial() == serial) {
        int e = errno;
        set_error("seek: %s", std::strerror(e));
        errno = e;
    }
    return r;
}

void fennel_destroy(io_t *io) {
    if (io) io->source->close(io);
}

iow_t *fennel_wcreate(const char *filename, int compress_type, int level, int flags) {
    if (!filename) {
        errno = EINVAL;
        set_error("no file name");
        return nullptr;
    }
    // The level and the method are both checked before file_wopen, so a bad argument leaves the
    // named file untouched.
    if (level < 0 || level > 9) {
        errno = EINVAL;
        set_error("compression level %d is not between 0 and 9", level);
        return nullptr;
    }
    iow_t *(*wopen)(iow_t *, int) = nullptr;
    switch (compress_type) {
    case FENNEL_COMPRESS_NONE: break;
    case FENNEL_COMPRESS_ZLIB: wopen = gzip_wopen; break;
    case FENNEL_COMPRESS_BZ2: wopen = bzip2_wopen; break;
    case FENNEL_COMPRESS_LZO: wopen = lzo_wopen; break;
    case FENNEL_COMPRESS_LZMA: wopen = xz_wopen; break;
    case FENNEL_COMPRESS_ZSTD: wopen = zstd_wopen; break;
    case FENNEL_COMPRESS_LZ4: wopen = lz4_wopen; break;
    default:
        errno = EINVAL;
        set_error("unknown compression method %d", compress_type);
        return nullptr;
    }
    iow_t *file = file_wopen(filename, flags);
    // Without compression the file writer is itself the result; a null from a failed open is
    // passed on here too.
    if (!file || !wopen) return file;
    iow_t *w = wopen(file, level);
    if (!w) {
        int e = errno;
        // Destroying the file writer may set another message, so the reason the compressor could
        // not be opened is put aside and restored afterwards.
        char why[sizeof last_error];
        std::snprintf(why, sizeof why, "%s", last_error);
        fennel_wdestroy(file);
        set_error("%s", why);
        errno = e;
    }
    return w;
}

int64_t fennel_wwrite(iow_t *iow, const void *buffer, int64_t len) {
    if (!iow || len < 0 || (!buffer && len > 0)) {
        errno = EINVAL;
        set_error("write: invalid arguments");
        return -1;
    }
    // An empty write does not reach the source, so it returns 0 even after an earlier failure.
    if (len == 0) return 0;
    return iow->source->write(iow, buffer, len);
}

int fennel_wdestroy(iow_t *iow) {
    if (!iow) return 0;
    // Closing returns nothing, so finish must come first to learn whether the last bytes were
    // written. Every writer's data must therefore hold a Writer pointer, as encoder_wopen stores
    // it.
    int rc = static_cast<Writer *>(iow->data)->finish();
    iow->source->close(iow);
    return rc;
}

}  // extern "C"

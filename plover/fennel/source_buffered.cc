// The buffered source: large reads from the layer below into one buffer, peek,
// and lending of buffered bytes to a decoder above without copying.
//
// The buffer is aligned to a page and every fill asks for a whole number of
// pages at an aligned address, so an O_DIRECT descriptor below accepts the
// reads. A small reserve in front of the fill area takes the few bytes left
// over when a decoder or a peek needs more contiguous bytes than remain, so
// carrying them over does not spoil the alignment of the next fill.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>

#include "fennel_int.h"
#include "spare_buffers.h"

namespace fennel {
namespace {

constexpr size_t kAlign = 4096;
constexpr size_t kHead = 4096;              // reserve for carried-over bytes
constexpr size_t kDirectMin = 64 * 1024;    // reads this large skip the buffer

// A fresh buffer, aligned to a page (null when there is no memory).
void *aligned(size_t bytes) {
    void *p = nullptr;
    return posix_memalign(&p, kAlign, bytes) == 0 ? p : nullptr;
}

// never destroyed: a reader closed while the process exits still gives back
// (a range's reader holds up to three at once)
SpareBuffers<4> &spares() {
    static SpareBuffers<4> *s = new SpareBuffers<4>;
    return *s;
}

struct Buffered {
    io_t *child = nullptr;
    uint8_t *raw = nullptr;   // kHead reserve, then cap bytes of fill area
    size_t cap = 0;
    uint8_t *lo = nullptr;    // oldest byte still held (backward seeks)
    uint8_t *r = nullptr;     // next unread byte
    uint8_t *end = nullptr;   // one past the last held byte
    int64_t pos = 0;          // stream offset of r
    bool direct = false;      // child is an O_DIRECT descriptor
    StickyError error;

    uint8_t *fill_start() const { return raw + kHead; }
    uint8_t *fill_end() const { return raw + kHead + cap; }
    size_t avail() const { return (size_t)(end - r); }
    void drop() { lo = r = end = fill_start(); }

    bool grow(size_t want) {
        size_t ncap = cap;
        while (ncap < want) ncap *= 2;
        void *p = spares().take(kHead + ncap, aligned);
        if (!p) {
            errno = ENOMEM;
            set_error("out of memory for a buffer of %zu bytes", ncap);
            return false;
        }
        uint8_t *nraw = static_cast<uint8_t *>(p);
        size_t held = avail();
        std::memcpy(nraw + kHead, r, held);
        spares().give(raw, kHead + cap);
        raw = nraw;
        cap = ncap;
        lo = r = fill_start();
        end = r + held;
        return true;
    }

    int64_t child_read(uint8_t *dst, size_t n) {
        for (;;) {
            unsigned serial = error_serial();
            int64_t got = child->source->read(child, dst, (int64_t)n);
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            if (error_serial() == serial) {
                int e = errno;
                set_error("read: %s", std::strerror(e));
                errno = e;
            }
            error.latch();
            return -1;
        }
    }

    // Makes at least min bytes available unless the input ends first.
    // Returns how many are held, or -1 on error (when fewer than min are held).
    int64_t refill(size_t min) {
        if (avail() >= min) return (int64_t)avail();
        if (error.failed) return error.raise();
        if (min > cap && !grow(min)) return -1;
        size_t held = avail();
        if (held == 0) {
            drop();
        } else if (held <= kHead) {
            std::memmove(fill_start() - held, r, held);
            lo = r = fill_start() - held;
            end = fill_start();
        } else {
            std::memmove(raw, r, held);
            lo = r = raw;
            end = raw + held;
        }
        while (avail() < min) {
            int64_t got = child_read(end, (size_t)(fill_end() - end));
            if (got < 0) return -1;
            if (got == 0) break;
            end += got;
        }
        return (int64_t)avail();
    }
};

Buffered *state_of(io_t *io) { return static_cast<Buffered *>(io->data); }
const Buffered *state_of(const io_t *io) { return static_cast<const Buffered *>(io->data); }

int64_t buffered_read(io_t *io, void *buffer, int64_t len) {
    Buffered *b = state_of(io);
    if (len <= 0) return 0;
    if (b->avail() == 0) {
        if (b->error.failed) return b->error.raise();
        bool aligned = ((uintptr_t)buffer % kAlign) == 0 && (len % kAlign) == 0;
        if ((size_t)len >= kDirectMin && (!b->direct || aligned)) {
            int64_t got = b->child_read(static_cast<uint8_t *>(buffer), (size_t)len);
            if (got < 0) return -1;
            b->drop();
            b->pos += got;
            return got;
        }
        int64_t held = b->refill(1);
        if (held <= 0) return held;
    }
    size_t k = b->avail() < (size_t)len ? b->avail() : (size_t)len;
    std::memcpy(buffer, b->r, k);
    b->r += k;
    b->pos += (int64_t)k;
    return (int64_t)k;
}

int64_t buffered_peek(io_t *io, void *buffer, int64_t len) {
    Buffered *b = state_of(io);
    if (len <= 0) return 0;
    int64_t held = b->refill((size_t)len);
    if (held < 0) {
        // bytes already held can still be shown; the error comes with the read
        if (b->avail() == 0) return -1;
        held = (int64_t)b->avail();
    }
    size_t k = (size_t)held < (size_t)len ? (size_t)held : (size_t)len;
    std::memcpy(buffer, b->r, k);
    return (int64_t)k;
}

int64_t buffered_tell(io_t *io) { return state_of(io)->pos; }

int64_t buffered_seek(io_t *io, int64_t offset, int whence) {
    Buffered *b = state_of(io);
    int64_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = b->pos + offset; break;
    case SEEK_END: target = -1; break;
    default:
        errno = EINVAL;
        set_error("seek: invalid whence %d", whence);
        return -1;
    }
    if (whence != SEEK_END) {
        if (target < 0) {
            errno = EINVAL;
            set_error("seek: negative offset");
            return -1;
        }
        int64_t lo_pos = b->pos - (b->r - b->lo);
        int64_t hi_pos = b->pos + (int64_t)b->avail();
        if (target >= lo_pos && target <= hi_pos) {
            b->r = b->lo + (target - lo_pos);
            b->pos = target;
            return target;
        }
    }
    if (!b->child->source->seek) {
        errno = ESPIPE;
        set_error("seek: %s cannot seek", b->child->source->name);
        return -1;
    }
    unsigned serial = error_serial();
    int64_t res = whence == SEEK_END ? b->child->source->seek(b->child, offset, SEEK_END)
                                     : b->child->source->seek(b->child, target, SEEK_SET);
    if (res < 0) {
        if (error_serial() == serial) {
            int e = errno;
            set_error("seek: %s", std::strerror(e));
            errno = e;
        }
        return -1;
    }
    b->drop();
    b->pos = res;
    b->error = StickyError();
    return res;
}

void buffered_close(io_t *io) {
    Buffered *b = state_of(io);
    b->child->source->close(b->child);
    spares().give(b->raw, kHead + b->cap);
    delete b;
    std::free(io);
}

const io_source_t buffered_source = {
    "buffered", buffered_read, buffered_peek, buffered_tell, buffered_seek, buffered_close,
};

}  // namespace

io_t *buffered_open(io_t *child, size_t capacity) {
    io_t *io = static_cast<io_t *>(std::malloc(sizeof(io_t)));
    Buffered *b = new (std::nothrow) Buffered;
    capacity = (capacity + kAlign - 1) / kAlign * kAlign;
    if (capacity < kAlign) capacity = kAlign;
    void *raw = io && b ? spares().take(kHead + capacity, aligned) : nullptr;
    if (!raw) {
        std::free(io);
        delete b;
        errno = ENOMEM;
        set_error("out of memory for a read buffer");
        return nullptr;
    }
    b->child = child;
    b->raw = static_cast<uint8_t *>(raw);
    b->cap = capacity;
    b->drop();
    if (child->source == &stdio_source) {
        int fl = fcntl(static_cast<stdio_t *>(child->data)->fd, F_GETFL);
        b->direct = fl >= 0 && (fl & O_DIRECT);
    }
    int64_t at = child->source->tell ? child->source->tell(child) : -1;
    b->pos = at > 0 ? at : 0;
    io->source = &buffered_source;
    io->data = b;
    return io;
}

int64_t buffered_borrow(io_t *io, const uint8_t **ptr, size_t min) {
    Buffered *b = state_of(io);
    int64_t held = b->refill(min);
    *ptr = b->r;
    return held;
}

size_t buffered_available(const io_t *io) { return state_of(io)->avail(); }

void buffered_consume(io_t *io, size_t n) {
    Buffered *b = state_of(io);
    b->r += n;
    b->pos += (int64_t)n;
}

}  // namespace fennel

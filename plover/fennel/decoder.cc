// The decoder driver shared by every decompressing source: feeds a Codec from
// the buffered source below, keeps the position in the decoded stream, makes
// failures stick, and seeks by decoding (rewinding the input when it must go
// back).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fennel_int.h"

namespace fennel {
namespace {

struct Decoder {
    std::unique_ptr<Codec> codec;
    io_t *below = nullptr;
    const char *name = "";
    int64_t produced = 0;  // decoded bytes handed out so far
    int64_t start = 0;     // offset in below where the stream began
    enum { Running, Done, Failed } state = Running;
    bool in_end = false;   // below has ended; stays so until a rewind
    size_t need = 1;
    StickyError error;
    std::vector<uint8_t> scratch;
};

Decoder *state_of(io_t *io) { return static_cast<Decoder *>(io->data); }

void fail(Decoder *d) {
    d->error.latch();
    d->state = Decoder::Failed;
}

bool replay(io_t *io, Decoder *d);

}  // namespace

int64_t decoder_read(io_t *io, void *buffer, int64_t len) {
    Decoder *d = state_of(io);
    if (d->state == Decoder::Failed) return d->error.raise();
    if (d->state == Decoder::Done || len <= 0) return 0;

    uint8_t *out = static_cast<uint8_t *>(buffer);
    size_t room = (size_t)len;
    size_t made_total = 0;
    while (room > 0) {
        const uint8_t *in = nullptr;
        int64_t avail;
        if (d->in_end) {
            avail = buffered_borrow(d->below, &in, 0);
        } else {
            // Hand out what is decoded rather than wait on a slow input.
            if (made_total > 0 && buffered_available(d->below) < d->need) break;
            avail = buffered_borrow(d->below, &in, d->need);
            if (avail < 0) {
                fail(d);
                break;
            }
            if ((size_t)avail < d->need) d->in_end = true;
        }
        size_t used = 0, made = 0, need = 1;
        Status s = d->codec->step(in, (size_t)avail, d->in_end, out, room, &used, &made, &need);
        buffered_consume(d->below, used);
        out += made;
        room -= made;
        made_total += made;
        d->produced += (int64_t)made;
        d->need = need ? need : 1;
        if (s == Status::Error) {
            errno = EIO;  // corrupt or truncated input
            StickyError first;
            first.latch();
            if (d->codec->fall_back() && replay(io, d)) {
                if (d->state != Decoder::Running) break;
                continue;
            }
            first.raise();  // the fallback's own failure (a pipe cannot rewind) is not the news
            fail(d);
            break;
        }
        if (s == Status::End) {
            d->state = Decoder::Done;
            break;
        }
        if (used == 0 && made == 0 && (d->in_end || d->need <= (size_t)avail)) {
            errno = EIO;
            set_error("%s: decoder stopped making progress", d->name);
            fail(d);
            break;
        }
    }
    if (made_total > 0) return (int64_t)made_total;
    if (d->state == Decoder::Failed) return d->error.raise();
    return 0;
}

int64_t decoder_tell(io_t *io) { return state_of(io)->produced; }

namespace {

// Reads the stream again from its start with the codec's fallback, up to
// where it was; false when the input cannot be rewound.
bool replay(io_t *io, Decoder *d) {
    int64_t target = d->produced;
    if (!d->below->source->seek || d->below->source->seek(d->below, d->start, SEEK_SET) < 0) return false;
    d->produced = 0;
    d->in_end = false;
    d->need = 1;
    if (d->scratch.empty()) d->scratch.resize(256 * 1024);
    while (d->produced < target && d->state == Decoder::Running) {
        int64_t want = target - d->produced;
        if (want > (int64_t)d->scratch.size()) want = (int64_t)d->scratch.size();
        if (decoder_read(io, d->scratch.data(), want) <= 0) break;
    }
    return true;
}

}  // namespace

int64_t decoder_seek(io_t *io, int64_t offset, int whence) {
    Decoder *d = state_of(io);
    int64_t target;
    if (whence == SEEK_SET) target = offset;
    else if (whence == SEEK_CUR) target = d->produced + offset;
    else {
        errno = EINVAL;
        set_error("%s: cannot seek from the end of a compressed stream", d->name);
        return -1;
    }
    if (target < 0) {
        errno = EINVAL;
        set_error("%s: negative offset", d->name);
        return -1;
    }
    if (target < d->produced) {
        if (!d->below->source->seek || d->below->source->seek(d->below, d->start, SEEK_SET) < 0) return -1;
        if (!d->codec->reset()) {
            fail(d);
            return -1;
        }
        d->produced = 0;
        d->state = Decoder::Running;
        d->in_end = false;
        d->need = 1;
        d->error = StickyError();
    }
    if (d->scratch.empty()) d->scratch.resize(256 * 1024);
    // Seeking past the end stops at the end, which is what tell then says.
    while (d->produced < target) {
        int64_t want = target - d->produced;
        if (want > (int64_t)d->scratch.size()) want = (int64_t)d->scratch.size();
        int64_t got = decoder_read(io, d->scratch.data(), want);
        if (got < 0) return -1;
        if (got == 0) break;
    }
    return d->produced;
}

void decoder_close(io_t *io) {
    Decoder *d = state_of(io);
    d->below->source->close(d->below);
    delete d;
    std::free(io);
}

io_t *decoder_open(const io_source_t *source, std::unique_ptr<Codec> codec, io_t *below) {
    if (!codec) return nullptr;
    io_t *io = static_cast<io_t *>(std::malloc(sizeof(io_t)));
    Decoder *d = new (std::nothrow) Decoder;
    if (!io || !d) {
        std::free(io);
        delete d;
        errno = ENOMEM;
        set_error("%s: out of memory", source->name);
        return nullptr;
    }
    d->codec = std::move(codec);
    d->below = below;
    d->name = source->name;
    d->start = below->source->tell(below);
    io->source = source;
    io->data = d;
    return io;
}

}  // namespace fennel

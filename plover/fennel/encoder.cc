// The encoder driver shared by every compressing writer: runs an Encoder over
// the caller's bytes, hands its output to the writer below, and makes a
// failure stick so that fennel_wdestroy reports it.
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "fennel_int.h"

namespace fennel {
namespace {

// Output space for one encoder step. Anything larger takes several steps: 2.5 MiB still held at a
// flush needs at least three.
constexpr size_t kOutCapacity = 1 << 20;

// Owns both the encoder and the writer below. Compressed bytes pass through out, which is emptied
// into below after each step, so nothing waits there between calls.
class EncoderWriter : public Writer {
public:
    std::unique_ptr<Encoder> enc;
    iow_t *below = nullptr;
    const char *name = "";
    std::vector<uint8_t> out;
    bool finished = false;

    // Finishing comes before closing because the stream's tail is still written to below. If
    // finish has already run, the call here returns at once; if encoder_wopen gave up early, below
    // is null and nothing is written or closed.
    ~EncoderWriter() override {
        finish();
        if (below) below->source->close(below);
    }

    // Latches at the moment of failure, while errno and the message are still those of the writer
    // below.
    int emit(size_t n) {
        if (n == 0) return 0;
        if (below->source->write(below, out.data(), (int64_t)n) < 0) {
            error.latch();
            return -1;
        }
        return 0;
    }

    int broken() {
        errno = EIO;
        set_error("%s: compressor stopped making progress", name);
        error.latch();
        return -1;
    }

    // Runs the encoder with no more input until the flush asked for is done.
    int drain(Flush mode) {
        for (;;) {
            size_t used = 0, made = 0;
            Status s = enc->step(nullptr, 0, mode, out.data(), out.size(), &used, &made);
            // Output is passed on before the status is looked at, since the step that reports End
            // may also have made the last bytes.
            if (emit(made) < 0) return -1;
            if (s == Status::Error) {
                errno = EIO;
                error.latch();
                return -1;
            }
            if (s == Status::End) return 0;
            // With no input to give, a step that makes nothing and is not at End would repeat
            // forever.
            if (made == 0) return broken();
        }
    }

    int64_t write(const uint8_t *in, size_t left) {
        if (error.failed) return error.raise();
        // Kept because left counts down to zero: the caller gets the full length or -1, not a
        // partial count.
        int64_t len = (int64_t)left;
        while (left > 0) {
            size_t used = 0, made = 0;
            Status s = enc->step(in, left, Flush::Run, out.data(), out.size(), &used, &made);
            if (emit(made) < 0) return -1;
            if (s == Status::Error) {
                errno = EIO;
                error.latch();
                return -1;
            }
            in += used;
            left -= used;
            if (used == 0 && made == 0) return broken();
        }
        return len;
    }

    int finish() override {
        if (finished) return error.failed ? -1 : 0;
        // Set before the work, so that a failed finish is not tried again by the destructor.
        finished = true;
        if (!enc || !below) return 0;  // never set up
        int rc = error.failed ? -1 : drain(Flush::Finish);
        // The writer below is finished even when draining failed, but its failure is latched only
        // if there was none before, so the first cause is the one reported.
        Writer *w = static_cast<Writer *>(below->data);
        if (w->finish() < 0 && rc == 0) {
            // the file below failed last: its message is the current one
            error.latch();
            rc = -1;
        }
        if (rc < 0 && !error.failed) error.latch();
        return rc;
    }
};

// The pointer was stored as a Writer, so it must leave void as a Writer before it is cast down.
EncoderWriter *state_of(iow_t *iow) { return static_cast<EncoderWriter *>(static_cast<Writer *>(iow->data)); }

}  // namespace

int64_t encoder_write(iow_t *iow, const void *buffer, int64_t len) {
    EncoderWriter *w = state_of(iow);
    if (w->finished) {
        errno = EINVAL;
        set_error("%s: write after the stream was finished", w->name);
        return -1;
    }
    return w->write(static_cast<const uint8_t *>(buffer), (size_t)len);
}

int encoder_flush(iow_t *iow) {
    EncoderWriter *w = state_of(iow);
    if (w->error.failed) return (int)w->error.raise();
    if (w->finished) return 0;
    // The order matters: the encoder's held bytes must reach below before below is flushed in
    // turn. A source without a flush function is skipped.
    if (w->drain(Flush::Sync) < 0) return -1;
    if (w->below->source->flush && w->below->source->flush(w->below) < 0) {
        w->error.latch();
        return -1;
    }
    return 0;
}

void encoder_close(iow_t *iow) {
    delete state_of(iow);
    std::free(iow);
}

// Takes over below only on success. On failure w->below is still null when w is deleted, so below
// stays open and the caller must close it.
iow_t *encoder_wopen(const iow_source_t *source, std::unique_ptr<Encoder> enc, iow_t *below) {
    if (!enc) return nullptr;
    iow_t *iow = static_cast<iow_t *>(std::malloc(sizeof(iow_t)));
    EncoderWriter *w = new (std::nothrow) EncoderWriter;
    if (!iow || !w) {
        std::free(iow);
        delete w;
        errno = ENOMEM;
        set_error("%s: out of memory", source->name);
        return nullptr;
    }
    try {
        w->out.resize(kOutCapacity);
    } catch (const std::bad_alloc &) {
        std::free(iow);
        delete w;
        errno = ENOMEM;
        set_error("%s: out of memory", source->name);
        return nullptr;
    }
    w->enc = std::move(enc);
    w->below = below;
    w->name = source->name;
    iow->source = source;
    iow->data = static_cast<Writer *>(w);
    return iow;
}

}  // namespace fennel

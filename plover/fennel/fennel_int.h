// fennel's inner working, shared by its source files and never installed.
//
// A reader stack is  stdio -> buffered [-> decoder -> buffered].  The lower
// buffer lends its bytes to the decoder without copying (buffered_borrow); the
// upper one gives peek and small reads to the caller and hands large reads
// straight through. A writer stack is  encoder -> file writer.
#ifndef FENNEL_INT_H
#define FENNEL_INT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fennel.h"

namespace fennel {

// --- errors ---------------------------------------------------------------

// Sets the message fennel_strerror returns (printf-style).
void set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Counts every set_error, so a caller can tell whether a layer below left a
// message of its own.
unsigned error_serial();

// A failure a layer keeps: every later call fails again with the same words.
struct StickyError {
    bool failed = false;
    int err = 0;
    char msg[512] = {0};
    // Records the current message and errno as this layer's failure.
    void latch();
    // Sets message and errno again; returns -1 for convenience.
    int64_t raise() const;
};

// --- the plain source ------------------------------------------------------

extern const io_source_t stdio_source;

// --- the buffered source ---------------------------------------------------

// Puts a buffer of capacity bytes (rounded up to whole pages) above child,
// which it then owns. Null on allocation failure; the child is then left to
// the caller.
io_t *buffered_open(io_t *child, size_t capacity);
// Above a file: few, large reads.
constexpr size_t kFileBuffer = 1 << 20;
// Above a decoder: large too, because a decoder does fixed work per call
// (zlib copies the last 32 KiB of each call's output into its window).
constexpr size_t kDecodedBuffer = 1 << 20;

// Lends at least min contiguous bytes without copying: *ptr points at them.
// Returns how many there are; fewer than min only at the end of the input
// (possibly 0); negative on error, with the message set.
int64_t buffered_borrow(io_t *io, const uint8_t **ptr, size_t min);
// Bytes ready without reading from the child.
size_t buffered_available(const io_t *io);
// Marks n of the lent bytes as read.
void buffered_consume(io_t *io, size_t n);

// --- decoders --------------------------------------------------------------

enum class Status { Ok, End, Error };

// One decompressor as a state machine over borrowed input and the caller's
// output. The driver (decoder_*) feeds it, keeps tell, errors and seeking.
class Codec {
public:
    virtual ~Codec() = default;
    // Decodes from in[0..in_len) into out[0..out_len); reports bytes used and
    // made. in_end says that no input follows what is given. Ok: call again;
    // *need may ask for that many contiguous input bytes next (default 1).
    // End: the stream ended cleanly and no input is left. Error: message set.
    virtual Status step(const uint8_t *in, size_t in_len, bool in_end,
                        uint8_t *out, size_t out_len,
                        size_t *used, size_t *made, size_t *need) = 0;
    // Back to the state of a fresh stream (for a rewinding seek).
    virtual bool reset() = 0;
    // After an Error: true when the codec has switched to a second decoder
    // of the same format, at the state of a fresh stream, that may read the
    // input further or tell its damage in its own words. The driver then
    // replays the stream from its start, skipping what it already handed out.
    virtual bool fall_back() { return false; }
};

// The decoder source: record ops shared by every method. Each method's file
// has its own io_source_t whose name is the method and whose slots are these.
int64_t decoder_read(io_t *io, void *buffer, int64_t len);
int64_t decoder_tell(io_t *io);
int64_t decoder_seek(io_t *io, int64_t offset, int whence);
void decoder_close(io_t *io);
// Puts codec above below (a buffered source, which it then owns).
io_t *decoder_open(const io_source_t *source, std::unique_ptr<Codec> codec, io_t *below);

// Each method: a decoder over below, or null (below is then left to the caller).
io_t *gzip_open(io_t *below);
// "isal" or "zlib": the inflate a gzip reader opened now would use.
const char *gzip_backend();
io_t *bzip2_open(io_t *below);
io_t *xz_open(io_t *below);
io_t *lzo_open(io_t *below);
io_t *zstd_open(io_t *below);
io_t *lz4_open(io_t *below);

// --- writers ---------------------------------------------------------------

// Every writer's data: fennel_wdestroy finishes it, then closes it.
class Writer {
public:
    virtual ~Writer() = default;
    // Writes out everything that is pending and ends the stream; closes what
    // is below. 0, or -1 if anything could not be written. Runs once.
    virtual int finish() = 0;
    StickyError error;
};

// The bottom writer: a buffered descriptor ("-" is standard output, which is
// flushed but left open). flags are extra open(2) flags.
iow_t *file_wopen(const char *filename, int flags);

enum class Flush { Run, Sync, Finish };

// One compressor as a state machine: input in, output into out. Ok: call
// again (more input to take or output to give); End: the flush asked for is
// complete (for Run: all input taken). Error: message set.
class Encoder {
public:
    virtual ~Encoder() = default;
    virtual Status step(const uint8_t *in, size_t in_len, Flush mode,
                        uint8_t *out, size_t out_len, size_t *used, size_t *made) = 0;
};

int64_t encoder_write(iow_t *iow, const void *buffer, int64_t len);
int encoder_flush(iow_t *iow);
void encoder_close(iow_t *iow);
// Puts enc above below (which it then owns).
iow_t *encoder_wopen(const iow_source_t *source, std::unique_ptr<Encoder> enc, iow_t *below);

// Each method's writer over below, or null (below is then left to the caller).
iow_t *gzip_wopen(iow_t *below, int level);
iow_t *bzip2_wopen(iow_t *below, int level);
iow_t *xz_wopen(iow_t *below, int level);
iow_t *lzo_wopen(iow_t *below, int level);
iow_t *zstd_wopen(iow_t *below, int level);
iow_t *lz4_wopen(iow_t *below, int level);

// Big-endian helpers for the container formats we frame ourselves.
static inline uint32_t load_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static inline uint16_t load_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}
static inline void store_be16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }

}  // namespace fennel

#endif

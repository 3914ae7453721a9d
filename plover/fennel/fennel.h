// fennel: compressed file I/O. Readers are stacks of sources (the plain-file
// source "stdio" at the bottom, a buffer above it, a decompressor above that);
// writers compress with one method into a file or standard output.
#ifndef FENNEL_H
#define FENNEL_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#include "fennel_version.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FENNEL_COMPRESS_NONE = 0,
    FENNEL_COMPRESS_ZLIB = 1,
    FENNEL_COMPRESS_BZ2 = 2,
    FENNEL_COMPRESS_LZO = 3,
    FENNEL_COMPRESS_LZMA = 4,
    FENNEL_COMPRESS_ZSTD = 5,
    FENNEL_COMPRESS_LZ4 = 6,
    FENNEL_COMPRESS_MASK = 7
};

typedef struct io_t io_t;
typedef struct iow_t iow_t;

// A reader source: one layer of a reader stack.
typedef struct io_source_t {
    const char *name;
    int64_t (*read)(io_t *io, void *buffer, int64_t len);
    int64_t (*peek)(io_t *io, void *buffer, int64_t len);
    int64_t (*tell)(io_t *io);
    int64_t (*seek)(io_t *io, int64_t offset, int whence);
    void (*close)(io_t *io);
} io_source_t;

typedef struct iow_source_t {
    const char *name;
    int64_t (*write)(iow_t *iow, const void *buffer, int64_t len);
    int (*flush)(iow_t *iow);
    void (*close)(iow_t *iow);
} iow_source_t;

struct io_t {
    const io_source_t *source;
    void *data;
};

struct iow_t {
    const iow_source_t *source;
    void *data;
};

typedef struct fennel_compression_type {
    const char *name;
    const char *ext;
    int compress_type;
} fennel_compression_type;

// When set, plain files are opened with O_DIRECT; the reader stack keeps its
// buffers aligned so callers never notice.
extern int force_directio_read FENNEL_DATA;

// Readers. fennel_create detects the method from the first bytes; "-" is
// standard input. Null when the file cannot be opened (errno tells why).
io_t *fennel_create(const char *filename);
// Bytes read (at most len), 0 at end, negative on error (fennel_strerror tells).
int64_t fennel_read(io_t *io, void *buffer, int64_t len);
// Like read, but the bytes stay to be read again. Only the buffered layers
// and those above them can peek.
int64_t fennel_peek(io_t *io, void *buffer, int64_t len);
int64_t fennel_tell(io_t *io);
int64_t fennel_seek(io_t *io, int64_t offset, int whence);
void fennel_destroy(io_t *io);

// Writers: method and level 0..9; "-" is standard output (flushed, never
// closed). flags are extra open(2) flags (O_EXCL, O_APPEND, ...); the file is
// truncated unless O_APPEND is among them. Null on failure (errno and
// fennel_strerror tell why); a bad method or level is refused before anything
// is created.
iow_t *fennel_wcreate(const char *filename, int compress_type, int level, int flags);
// len on success, negative on failure.
int64_t fennel_wwrite(iow_t *iow, const void *buffer, int64_t len);
// Flushes and closes; 0 on success, -1 if anything could not be written.
int fennel_wdestroy(iow_t *iow);

// True when writing output would overwrite input: both name one existing
// regular file (the same device and inode). "-" is standard input as the
// input and standard output as the output. A program asks before it creates
// its output, since creating truncates.
bool fennel_same_file(const char *input, const char *output);

// ---- framed files: read from a frame boundary ----
// A zstd file of several frames and a BGZF file (gzip members, each with the
// block size in its extra field, as bgzip writes) are made of frames that
// decompress each by itself, so a reader may start at any of them.
typedef struct fennel_frame_t {
    int64_t compressed;     // offset of the frame in the file
    int64_t decompressed;   // offset of its first byte in the decompressed stream
} fennel_frame_t;

// The method of a file as fennel_create would find it (FENNEL_COMPRESS_NONE
// for a plain file), or -1 when it cannot be opened or read.
int fennel_file_method(const char *filename);
// The frames of a zstd or BGZF file that hold data, in order: their count
// (the array, in *frames, is the caller's to free), 0 when the file is not
// made of independent frames (plain, another method, a gzip file without
// block sizes, a frame that cannot be walked), -1 on a read error.
int64_t fennel_list_frames(const char *filename, fennel_frame_t **frames);
// A reader of the decompressed stream from the frame that begins at
// compressed_offset (one of fennel_list_frames's; for a plain file, a byte
// offset). The decompressed stream's tell counts from 0 there; a plain
// file's tell is its byte offset. Null on failure.
io_t *fennel_create_at(const char *filename, int64_t compressed_offset);
// A writer whose output is made of frames of frame_size input bytes each:
// zstd frames (each with its content size), or for gzip BGZF blocks (at most
// 65280 input bytes each) ended by the standard empty block. Other methods
// are refused (null, errno EINVAL).
iow_t *fennel_wcreate_framed(const char *filename, int compress_type, int level, int flags, int64_t frame_size);

const fennel_compression_type *fennel_lookup_compression_type(const char *name);
// The table of methods, ended by a record with a null name.
extern const fennel_compression_type fennel_compression_types[] FENNEL_DATA;

// The message of the last failure of this thread's fennel calls
// ("gzip: invalid stored block lengths", "xz: unexpected end of input", ...).
const char *fennel_strerror(void);

// The plain-file source "stdio", at the bottom of every reader stack.
typedef struct stdio_t {
    int fd;
} stdio_t;

io_t *stdio_open(const char *filename);
int64_t stdio_read(io_t *io, void *buffer, int64_t len);
int64_t stdio_tell(io_t *io);
int64_t stdio_seek(io_t *io, int64_t offset, int whence);
void stdio_close(io_t *io);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

// The frames of a file that decompress each by itself: zstd frames one after
// another, and BGZF blocks (gzip members whose extra field holds the block's
// size, subfield "BC"). Both are walked by their headers alone, without
// decompressing, where the headers say enough: a zstd frame without its
// content size is decompressed to count it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Finds where each separately decompressible piece of a zstd or BGZF file begins, both in the file
// and in the decompressed stream. fennel_list_frames picks a walker by the file's method, and the
// walker carries a file offset and a running decompressed total from header to header. Pieces that
// decompress to nothing move the offset but get no entry. A walk that meets anything unexpected
// returns 0, and the entries gathered so far are then dropped.
struct File {
    int fd = -1;
    int64_t size = 0;
    ~File() {
        if (fd >= 0) close(fd);
    }
    // false unless all n bytes at off were read
    bool read_at(int64_t off, void *p, size_t n) const {
        size_t got = 0;
        while (got < n) {
            ssize_t r = pread(fd, static_cast<uint8_t *>(p) + got, n - got, off + (int64_t)got);
            if (r < 0 && errno == EINTR) continue;
            // pread gives 0 at the end of the file, so a range that runs past it fails just as a
            // read error does.
            if (r <= 0) return false;
            got += (size_t)r;
        }
        return true;
    }
};

// p[3] is widened before its shift because a byte of 0x80 or more would otherwise reach the sign
// bit of an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Decompressed bytes of the frame in [off, end): -1 when it does not decode.
int64_t count_zstd_frame(const File &f, int64_t off, int64_t end) {
    std::vector<uint8_t> in((size_t)(end - off)), out(ZSTD_DStreamOutSize());
    if (!f.read_at(off, in.data(), in.size())) return -1;
    ZSTD_DCtx *dc = ZSTD_createDCtx();
    if (!dc) return -1;
    ZSTD_inBuffer ib = {in.data(), in.size(), 0};
    int64_t total = 0;
    size_t r = 1;
    while (r != 0) {
        ZSTD_outBuffer ob = {out.data(), out.size(), 0};
        r = ZSTD_decompressStream(dc, &ob, &ib);
        // Input used up, nothing produced and r still nonzero means the frame is cut short;
        // without this test the loop would never end.
        if (ZSTD_isError(r) || (ob.pos == 0 && ib.pos == ib.size && r != 0)) {
            total = -1;
            break;
        }
        total += (int64_t)ob.pos;
    }
    ZSTD_freeDCtx(dc);
    return total;
}

// 1 walked, 0 not walkable as frames
int walk_zstd(const File &f, std::vector<fennel_frame_t> &frames) {
    int64_t off = 0, dec = 0;
    while (off < f.size) {
        uint8_t h[ZSTD_FRAMEHEADERSIZE_MAX] = {0};
        size_t n = f.size - off < (int64_t)sizeof h ? (size_t)(f.size - off) : sizeof h;
        if (n < 8 || !f.read_at(off, h, n)) return 0;
        uint32_t magic = le32(h);
        if ((magic & 0xfffffff0u) == ZSTD_MAGIC_SKIPPABLE_START) {
            // A skippable frame adds no output, so only off moves: 8 bytes of magic and length,
            // then the length itself.
            off += 8 + (int64_t)le32(h + 4);
            continue;
        }
        if (magic != ZSTD_MAGICNUMBER) return 0;
        ZSTD_frameHeader fh;
        // Nonzero is either an error code or the number of header bytes wanted, and both end the
        // walk.
        if (ZSTD_getFrameHeader(&fh, h, n) != 0) return 0;
        int64_t pos = off + fh.headerSize;
        for (;;) {
            uint8_t b[3];
            if (pos + 3 > f.size || !f.read_at(pos, b, 3)) return 0;
            uint32_t bh = b[0] | b[1] << 8 | (uint32_t)b[2] << 16;
            unsigned type = (bh >> 1) & 3;
            if (type == 3) return 0;
            // An RLE block stores one byte whatever its size field says. Bytes 23 00 00 give bh
            // 0x23: last block, type 1, size 4, yet pos moves by 3 + 1.
            pos += 3 + (type == 1 ? 1 : (int64_t)(bh >> 3));
            if (bh & 1) break;
        }
        if (fh.checksumFlag) pos += 4;
        if (pos > f.size) return 0;
        int64_t content = fh.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ? count_zstd_frame(f, off, pos)
                                                                          : (int64_t)fh.frameContentSize;
        if (content < 0 || fh.frameContentSize == ZSTD_CONTENTSIZE_ERROR) return 0;
        if (content > 0) frames.push_back({off, dec});
        dec += content;
        off = pos;
    }
    return 1;
}

int walk_bgzf(const File &f, std::vector<fennel_frame_t> &frames) {
    int64_t off = 0, dec = 0;
    while (off < f.size) {
        uint8_t h[12];
        if (off + 12 > f.size || !f.read_at(off, h, 12)) return 0;
        if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || !(h[3] & 0x04)) return 0;
        uint16_t xlen = le16(h + 10);
        std::vector<uint8_t> extra(xlen);
        if (off + 12 + xlen > f.size || !f.read_at(off + 12, extra.data(), xlen)) return 0;
        int64_t block = 0;
        for (size_t at = 0; at + 4 <= xlen;) {
            uint16_t slen = le16(&extra[at + 2]);
            if (extra[at] == 'B' && extra[at + 1] == 'C' && slen == 2 && at + 6 <= xlen) {
                // The subfield stores the whole block's size less one: 1b 00 is 27, so the block
                // takes 28 bytes.
                block = (int64_t)le16(&extra[at + 4]) + 1;
                break;
            }
            at += 4 + slen;
        }
        // block is still 0 when no BC subfield turned up, so ordinary gzip stops here. The lower
        // bound (header, extra field, 8-byte trailer) also guarantees that off advances.
        if (block < 12 + xlen + 8 || off + block > f.size) return 0;
        uint8_t isize[4];
        if (!f.read_at(off + block - 4, isize, 4)) return 0;
        if (le32(isize) > 0) frames.push_back({off, dec});
        dec += le32(isize);
        off += block;
    }
    return 1;
}

}  // namespace
}  // namespace fennel

using namespace fennel;

// Returns the number of entries, 0 when the file has no usable list, or -1 with errno set on
// failures found here. A positive count comes with a malloc'd array that the caller owns;
// otherwise *frames stays null.
extern "C" int64_t fennel_list_frames(const char *filename, fennel_frame_t **frames) {
    if (!frames) {
        errno = EINVAL;
        return -1;
    }
    *frames = nullptr;
    int method = fennel_file_method(filename);
    if (method < 0) return -1;
    if (method != FENNEL_COMPRESS_ZSTD && method != FENNEL_COMPRESS_ZLIB) return 0;
    File f;
    f.fd = open(filename, O_RDONLY);
    struct stat sb;
    if (f.fd < 0 || fstat(f.fd, &sb) != 0) {
        // errno is saved first because formatting the message may change it.
        int e = errno;
        set_error("%s: %s", filename, std::strerror(e));
        errno = e;
        return -1;
    }
    if (!S_ISREG(sb.st_mode)) return 0;
    f.size = sb.st_size;
    std::vector<fennel_frame_t> found;
    int walked = method == FENNEL_COMPRESS_ZSTD ? walk_zstd(f, found) : walk_bgzf(f, found);
    if (!walked || found.empty()) return 0;
    *frames = static_cast<fennel_frame_t *>(std::malloc(found.size() * sizeof(fennel_frame_t)));
    if (!*frames) {
        errno = ENOMEM;
        set_error("out of memory");
        return -1;
    }
    std::memcpy(*frames, found.data(), found.size() * sizeof(fennel_frame_t));
    return (int64_t)found.size();
}

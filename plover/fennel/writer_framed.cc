// Writers whose output a reader may start at any frame: zstd as independent
// frames of a fixed amount of input, each with its content size, and gzip as
// BGZF (members of at most 65280 input bytes whose extra field "BC" holds the
// member's size, then the standard empty member), as bgzip writes it.
#include <cerrno>
#include <cstring>
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Turns a byte stream into a run of separately compressed frames and opens the file they go to.
// fennel_wcreate_framed checks the arguments, sets up one of the two encoders and hands it to
// encoder_wopen together with the opened file. From then on step does the work: input collects in
// one buffer, a full buffer is compressed into a second one, and that one is drained into the
// caller's output before more input is taken. The subclasses supply the compression of a whole
// frame and, for gzip, the closing bytes. An encoder needs a successful init and a nonzero
// frame_size before its first step.
constexpr int kZstdLevels[10] = {1, 1, 2, 3, 5, 7, 9, 12, 15, 19};
// bgzip's input per block: its deflate output fits in 64 KiB even when the
// input does not compress
constexpr size_t kBgzfInput = 0xff00;
constexpr size_t kBgzfMaxBlock = 65536;
const uint8_t kBgzfEof[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0,
                              0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Gathers a frame of input, compresses it whole, and hands out the result.
class FrameEncoder : public Encoder {
public:
    // Must be above zero before step runs: with 0 the loop would take no input and never move on.
    // fennel_wcreate_framed sets it.
    size_t frame_size = 0;
    std::vector<uint8_t> in, pending;
    // Bytes of pending already handed out, so a frame larger than the caller's buffer leaves over
    // several calls.
    size_t pending_at = 0;
    bool trailer_done = false;

    virtual bool compress(const uint8_t *p, size_t n, std::vector<uint8_t> &out) = 0;
    virtual void trailer(std::vector<uint8_t> &) {}

    // copies pending output; true when none is left
    bool give(uint8_t *out, size_t out_len, size_t *made) {
        size_t n = pending.size() - pending_at;
        if (n > out_len - *made) n = out_len - *made;
        // The test keeps memcpy away from the null pointer an empty vector may return.
        if (n > 0) std::memcpy(out + *made, pending.data() + pending_at, n);
        *made += n;
        pending_at += n;
        if (pending_at == pending.size()) {
            pending.clear();
            pending_at = 0;
            return true;
        }
        return false;
    }

    // Compresses what has been gathered as one frame, short or full. step calls it only after give
    // has emptied pending, so at most one frame waits there.
    bool seal() {
        if (in.empty()) return true;
        bool ok = compress(in.data(), in.size(), pending);
        in.clear();
        return ok;
    }

    // With frames of 100 bytes, 250 input bytes in Run mode and ample output, two frames are made
    // and 50 bytes stay in the buffer; a later call in another mode seals those 50 as a short
    // frame.
    Status step(const uint8_t *src, size_t src_len, Flush mode, uint8_t *out, size_t out_len,
                size_t *used, size_t *made) override {
        *used = *made = 0;
        for (;;) {
            // Output is full: Ok with *used possibly below src_len tells how far the input got,
            // and the rest of pending waits for the next call.
            if (!give(out, out_len, made)) return Status::Ok;
            if (*used < src_len) {
                size_t n = frame_size - in.size();
                if (n > src_len - *used) n = src_len - *used;
                in.insert(in.end(), src + *used, src + *used + n);
                *used += n;
                if (in.size() == frame_size && !seal()) return Status::Error;
                continue;
            }
            if (mode == Flush::Run) return Status::Ok;
            if (!in.empty()) {
                if (!seal()) return Status::Error;
                continue;
            }
            // The flag is set once, so a repeated Finish adds no second trailer. A flush that is
            // not Finish skips it, since more frames may follow.
            if (mode == Flush::Finish && !trailer_done) {
                trailer_done = true;
                trailer(pending);
                continue;
            }
            return Status::End;
        }
    }
};

class ZstdFrames : public FrameEncoder {
public:
    ZSTD_CCtx *cctx = nullptr;
    ~ZstdFrames() override { ZSTD_freeCCtx(cctx); }

    // The level indexes a table of ten entries, so it must be 0 to 9, which fennel_wcreate_framed
    // has checked. Level 6, for example, becomes zstd's 7.
    bool init(int level) {
        cctx = ZSTD_createCCtx();
        if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevels[level])) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1))) {
            set_error("zstd: cannot start the compressor");
            return false;
        }
        return true;
    }

    bool compress(const uint8_t *p, size_t n, std::vector<uint8_t> &out) override {
        size_t at = out.size();
        // Room for the worst case, so the output cannot run out of space; the resize after the
        // call cuts it back to the real size.
        out.resize(at + ZSTD_compressBound(n));
        // one call: the frame records its content size
        size_t r = ZSTD_compress2(cctx, out.data() + at, out.size() - at, p, n);
        if (ZSTD_isError(r)) {
            set_error("zstd: %s", ZSTD_getErrorName(r));
            return false;
        }
        out.resize(at + r);
        return true;
    }
};

class BgzfBlocks : public FrameEncoder {
public:
    z_stream zs{};
    // Set only once deflateInit2 has succeeded, so the destructor does not end a stream that never
    // began.
    bool ready = false;
    ~BgzfBlocks() override {
        if (ready) deflateEnd(&zs);
    }

    bool init(int level) {
        // Negative window bits ask for raw deflate data, because compress writes the gzip header
        // and trailer itself.
        if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            set_error("gzip: cannot start the compressor");
            return false;
        }
        ready = true;
        return true;
    }

    // false when the deflate data of p does not fit room bytes
    bool deflate_into(const uint8_t *p, size_t n, uint8_t *dst, size_t room, size_t *len) {
        // Forgets the previous block's history but keeps the settings, so a block can be inflated
        // without those before it.
        deflateReset(&zs);
        zs.next_in = const_cast<Bytef *>(p);
        zs.avail_in = (uInt)n;
        zs.next_out = dst;
        zs.avail_out = (uInt)room;
        // One call has to finish the stream; any result but Z_STREAM_END means the room ran out.
        int r = deflate(&zs, Z_FINISH);
        *len = room - zs.avail_out;
        return r == Z_STREAM_END;
    }

    bool compress(const uint8_t *p, size_t n, std::vector<uint8_t> &out) override {
        // 16 fixed bytes and the 2-byte size go in front, the CRC and input length (4 bytes each)
        // behind, which leaves 65510 bytes for deflate data.
        constexpr size_t head = 18, tail = 8;
        size_t at = out.size();
        out.resize(at + kBgzfMaxBlock);
        uint8_t *b = out.data() + at;
        size_t len = 0;
        if (!deflate_into(p, n, b + head, kBgzfMaxBlock - head - tail, &len)) {
            // does not compress: stored blocks always fit
            deflateParams(&zs, 0, Z_DEFAULT_STRATEGY);
            bool ok = deflate_into(p, n, b + head, kBgzfMaxBlock - head - tail, &len);
            deflateParams(&zs, level_, Z_DEFAULT_STRATEGY);
            if (!ok) {
                set_error("gzip: a block does not fit 64 KiB");
                return false;
            }
        }
        size_t block = head + len + tail;
        static const uint8_t fixed[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0};
        std::memcpy(b, fixed, 16);
        // The size is stored less one, low byte first, so that 65536 still fits 16 bits. With 1000
        // bytes of deflate data the block is 1026, and 1025 is stored as 0x01, 0x04.
        b[16] = (uint8_t)((block - 1) & 0xff);
        b[17] = (uint8_t)((block - 1) >> 8);
        uint32_t crc = (uint32_t)crc32(crc32(0, nullptr, 0), p, (uInt)n);
        uint8_t *t = b + head + len;
        for (int i = 0; i < 4; i++) t[i] = (uint8_t)(crc >> (8 * i));
        for (int i = 0; i < 4; i++) t[4 + i] = (uint8_t)(n >> (8 * i));
        out.resize(at + block);
        return true;
    }

    // Goes through pending like a frame, so it too may leave in pieces when the output is short.
    void trailer(std::vector<uint8_t> &out) override { out.insert(out.end(), kBgzfEof, kBgzfEof + sizeof kBgzfEof); }

    int level_ = 6;
};

const iow_source_t zstd_frames_wsource = {"zstd", encoder_write, encoder_flush, encoder_close};
const iow_source_t bgzf_wsource = {"gzip", encoder_write, encoder_flush, encoder_close};

}  // namespace
}  // namespace fennel

using namespace fennel;

extern "C" iow_t *fennel_wcreate_framed(const char *filename, int compress_type, int level, int flags,
                                        int64_t frame_size) {
    if (compress_type != FENNEL_COMPRESS_ZSTD && compress_type != FENNEL_COMPRESS_ZLIB) {
        errno = EINVAL;
        set_error("frames are written for gzip (BGZF) and zstd only");
        return nullptr;
    }
    if (frame_size <= 0 || frame_size > ((int64_t)1 << 40)) {
        errno = EINVAL;
        set_error("frame size %lld is not between 1 byte and 1 TiB", (long long)frame_size);
        return nullptr;
    }
    if (!filename || level < 0 || level > 9) {
        errno = EINVAL;
        set_error("compression level %d is not between 0 and 9", level);
        return nullptr;
    }
    std::unique_ptr<FrameEncoder> enc;
    const iow_source_t *source;
    if (compress_type == FENNEL_COMPRESS_ZSTD) {
        auto z = std::make_unique<ZstdFrames>();
        if (!z->init(level)) return nullptr;
        enc = std::move(z);
        source = &zstd_frames_wsource;
    } else {
        auto g = std::make_unique<BgzfBlocks>();
        if (!g->init(level)) return nullptr;
        g->level_ = level;
        // A larger request is cut down without an error: 1 MiB gives blocks of 65280 input bytes,
        // while 1000 stays 1000.
        if (frame_size > (int64_t)kBgzfInput) frame_size = (int64_t)kBgzfInput;
        enc = std::move(g);
        source = &bgzf_wsource;
    }
    enc->frame_size = (size_t)frame_size;
    // Opened after the checks and the encoder's init, so a refused argument never gets as far as
    // the file.
    iow_t *file = file_wopen(filename, flags);
    if (!file) return nullptr;
    iow_t *w = encoder_wopen(source, std::move(enc), file);
    if (!w) {
        // Closing the file may change errno, so the value from the failed open is kept for the
        // caller.
        int e = errno;
        fennel_wdestroy(file);
        errno = e;
    }
    return w;
}

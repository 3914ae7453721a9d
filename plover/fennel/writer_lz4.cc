// The LZ4 writer (liblz4's frame format, content checksum on): levels 0 to 2
// use the fast compressor, 3 to 9 the high-compression one.
#include <cstring>
#include <lz4frame.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Compresses a byte stream into one LZ4 frame. lz4_wopen prepares the context and preferences with
// init and gives the encoder to encoder_wopen. The first step writes the frame header, Run steps
// feed input in chunks, and Sync or Finish drains what the context holds; begun and ended record
// how far the frame has come.
constexpr size_t kChunk = 256 * 1024;  // input taken per step

class Lz4Encoder : public Encoder {
public:
    LZ4F_cctx *cctx = nullptr;
    LZ4F_preferences_t prefs;
    bool begun = false;
    bool ended = false;

    ~Lz4Encoder() override { LZ4F_freeCompressionContext(cctx); }

    bool init(int level) {
        std::memset(&prefs, 0, sizeof prefs);
        prefs.compressionLevel = level;
        prefs.frameInfo.blockSizeID = LZ4F_max256KB;
        prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
        if (LZ4F_isError(LZ4F_createCompressionContext(&cctx, LZ4F_VERSION))) {
            // The destructor frees cctx even after a failed init, so it must be null here.
            cctx = nullptr;
            set_error("lz4: cannot start the compressor");
            return false;
        }
        return true;
    }

    static Status fail(size_t r) {
        set_error("lz4: %s", LZ4F_getErrorName(r));
        return Status::Error;
    }

    Status step(const uint8_t *in, size_t in_len, Flush mode, uint8_t *out, size_t out_len,
                size_t *used, size_t *made) override {
        size_t at = 0;
        // The header goes out whatever the mode, so a Finish with no data before it still makes a
        // complete, empty frame.
        if (!begun) {
            size_t r = LZ4F_compressBegin(cctx, out, out_len, &prefs);
            if (LZ4F_isError(r)) return fail(r);
            at = r;
            begun = true;
        }
        if (mode == Flush::Run) {
            size_t k = in_len < kChunk ? in_len : kChunk;
            // The bound is the worst case, including data the context already buffers. On the
            // first step the header has taken part of out, so the header may go out alone and no
            // input is consumed.
            if (LZ4F_compressBound(k, &prefs) > out_len - at) {
                *made = at;  // room comes with the next step
                return Status::Ok;
            }
            size_t r = LZ4F_compressUpdate(cctx, out + at, out_len - at, in, k, nullptr);
            if (LZ4F_isError(r)) return fail(r);
            *used = k;
            *made = at + r;
            return Status::Ok;
        }
        // The end mark may be written only once, so steps after it add nothing.
        if (ended) {
            *made = at;
            return Status::End;
        }
        // Neither call reads in: all data has to go through Run steps first.
        size_t r = mode == Flush::Sync ? LZ4F_flush(cctx, out + at, out_len - at, nullptr)
                                       : LZ4F_compressEnd(cctx, out + at, out_len - at, nullptr);
        if (LZ4F_isError(r)) return fail(r);
        if (mode == Flush::Finish) ended = true;
        *made = at + r;
        return Status::End;
    }
};

const iow_source_t lz4_wsource = {"lz4", encoder_write, encoder_flush, encoder_close};

}  // namespace

iow_t *lz4_wopen(iow_t *below, int level) {
    auto enc = std::make_unique<Lz4Encoder>();
    if (!enc->init(level)) return nullptr;
    return encoder_wopen(&lz4_wsource, std::move(enc), below);
}

}  // namespace fennel

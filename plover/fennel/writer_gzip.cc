// The gzip writer (zlib): one member, levels 0 (stored) to 9.
#include <climits>
#include <zlib.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Compresses a byte stream to gzip through zlib's deflate. gzip_wopen starts the encoder with init
// and passes its ownership to encoder_wopen; step then does one deflate call per buffer pair and
// reports the bytes taken and made as differences of the avail counters.
class GzipEncoder : public Encoder {
public:
    z_stream zs{};
    bool ready = false;

    ~GzipEncoder() override {
        if (ready) deflateEnd(&zs);
    }

    bool init(int level) {
        // Adding 16 to MAX_WBITS (15 + 16 = 31) makes zlib write a gzip header and trailer instead
        // of its own.
        if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            set_error("gzip: cannot start the compressor");
            return false;
        }
        ready = true;
        return true;
    }

    Status step(const uint8_t *in, size_t in_len, Flush mode, uint8_t *out, size_t out_len,
                size_t *used, size_t *made) override {
        zs.next_in = const_cast<Bytef *>(in);
        zs.avail_in = in_len > UINT_MAX ? UINT_MAX : (uInt)in_len;
        zs.next_out = out;
        zs.avail_out = out_len > UINT_MAX ? UINT_MAX : (uInt)out_len;
        uInt in_before = zs.avail_in, out_before = zs.avail_out;
        int flush = mode == Flush::Run ? Z_NO_FLUSH : mode == Flush::Sync ? Z_SYNC_FLUSH : Z_FINISH;
        int r = deflate(&zs, flush);
        *used = in_before - zs.avail_in;
        *made = out_before - zs.avail_out;
        // Z_BUF_ERROR only means that no progress was possible, so it is not a failure and falls
        // through.
        if (r == Z_STREAM_ERROR) {
            set_error("gzip: compressor error");
            return Status::Error;
        }
        if (mode == Flush::Finish) return r == Z_STREAM_END ? Status::End : Status::Ok;
        // Room left in out shows that the flush is complete; a full buffer may leave output
        // pending.
        if (mode == Flush::Sync) return zs.avail_out > 0 ? Status::End : Status::Ok;
        return Status::Ok;
    }
};

const iow_source_t gzip_wsource = {"gzip", encoder_write, encoder_flush, encoder_close};

}  // namespace

iow_t *gzip_wopen(iow_t *below, int level) {
    auto enc = std::make_unique<GzipEncoder>();
    if (!enc->init(level)) return nullptr;
    return encoder_wopen(&gzip_wsource, std::move(enc), below);
}

}  // namespace fennel

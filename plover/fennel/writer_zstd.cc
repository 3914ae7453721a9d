// The zstd writer (libzstd): one frame with a content checksum. Levels 0 to 9
// spread over zstd's 1 to 19.
#include <zstd.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Compresses a byte stream with zstd's streaming interface. This table maps the writer's level to
// zstd's, so level 6 becomes 9. zstd_wopen sets up the context through init and hands the encoder
// to encoder_wopen; step then makes one ZSTD_compressStream2 call per buffer pair.
constexpr int kLevels[10] = {1, 1, 2, 3, 5, 7, 9, 12, 15, 19};

class ZstdEncoder : public Encoder {
public:
    ZSTD_CCtx *cctx = nullptr;

    ~ZstdEncoder() override { ZSTD_freeCCtx(cctx); }

    bool init(int level) {
        cctx = ZSTD_createCCtx();
        // level indexes the table unchecked, so callers must keep it within 0 to 9.
        if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevels[level])) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1))) {
            set_error("zstd: cannot start the compressor");
            return false;
        }
        return true;
    }

    Status step(const uint8_t *in, size_t in_len, Flush mode, uint8_t *out, size_t out_len,
                size_t *used, size_t *made) override {
        ZSTD_inBuffer ib = {in, in_len, 0};
        ZSTD_outBuffer ob = {out, out_len, 0};
        ZSTD_EndDirective d = mode == Flush::Run ? ZSTD_e_continue : mode == Flush::Sync ? ZSTD_e_flush : ZSTD_e_end;
        size_t r = ZSTD_compressStream2(cctx, &ob, &ib, d);
        *used = ib.pos;
        *made = ob.pos;
        if (ZSTD_isError(r)) {
            set_error("zstd: %s", ZSTD_getErrorName(r));
            return Status::Error;
        }
        // For Run a nonzero result is only a hint about input size, so it says nothing about
        // completion.
        if (mode == Flush::Run) return Status::Ok;
        // For a flush or an end, r is the least number of bytes still to be written out; zero
        // means done.
        return r == 0 ? Status::End : Status::Ok;
    }
};

const iow_source_t zstd_wsource = {"zstd", encoder_write, encoder_flush, encoder_close};

}  // namespace

iow_t *zstd_wopen(iow_t *below, int level) {
    auto enc = std::make_unique<ZstdEncoder>();
    if (!enc->init(level)) return nullptr;
    return encoder_wopen(&zstd_wsource, std::move(enc), below);
}

}  // namespace fennel

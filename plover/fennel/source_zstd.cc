// The zstd source (libzstd): frames one after another and skippable frames
// read through; a frame cut short is an error, and so is anything after the
// last frame that is not another frame.
#include <zstd.h>

#include "fennel_int.h"

namespace fennel {
namespace {

class ZstdCodec : public Codec {
public:
    ZSTD_DStream *ds = nullptr;
    size_t hint = 0;  // 0 when the last frame is complete and flushed

    ~ZstdCodec() override { ZSTD_freeDStream(ds); }

    bool init() {
        ds = ZSTD_createDStream();
        if (!ds) {
            set_error("zstd: cannot start the decompressor (out of memory)");
            return false;
        }
        return reset();
    }

    bool reset() override {
        hint = 0;
        return !ZSTD_isError(ZSTD_DCtx_reset(ds, ZSTD_reset_session_only));
    }

    Status step(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                size_t *used, size_t *made, size_t *) override {
        // 0 means the last frame is decoded and flushed; called again with no
        // input, the decoder would only ask for the next frame's header
        if (in_end && in_len == 0 && hint == 0) return Status::End;
        ZSTD_inBuffer ib = {in, in_len, 0};
        ZSTD_outBuffer ob = {out, out_len, 0};
        size_t r = ZSTD_decompressStream(ds, &ob, &ib);
        *used = ib.pos;
        *made = ob.pos;
        if (ZSTD_isError(r)) {
            set_error("zstd: %s", ZSTD_getErrorName(r));
            return Status::Error;
        }
        hint = r;
        if (in_end && ib.pos == 0 && ob.pos == 0 && hint != 0) {
            set_error("zstd: unexpected end of input (truncated frame)");
            return Status::Error;
        }
        return Status::Ok;
    }
};

const io_source_t zstd_source = {
    "zstd", decoder_read, nullptr, decoder_tell, decoder_seek, decoder_close,
};

}  // namespace

io_t *zstd_open(io_t *below) {
    auto codec = std::make_unique<ZstdCodec>();
    if (!codec->init()) return nullptr;
    return decoder_open(&zstd_source, std::move(codec), below);
}

}  // namespace fennel

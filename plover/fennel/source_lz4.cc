// The LZ4 source (liblz4's frame format): frames one after another and
// skippable frames read through, block and content checksums verified; a
// frame cut short is an error.
#include <lz4frame.h>

#include "fennel_int.h"

namespace fennel {
namespace {

class Lz4Codec : public Codec {
public:
    LZ4F_dctx *ctx = nullptr;
    size_t hint = 0;  // 0 when the last frame is complete

    ~Lz4Codec() override { LZ4F_freeDecompressionContext(ctx); }

    bool init() {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) {
            ctx = nullptr;
            set_error("lz4: cannot start the decompressor (out of memory)");
            return false;
        }
        return true;
    }

    bool reset() override {
        LZ4F_resetDecompressionContext(ctx);
        hint = 0;
        return true;
    }

    Status step(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                size_t *used, size_t *made, size_t *) override {
        // 0 means the last frame is decoded and flushed; called again with no
        // input, the decoder would only ask for the next frame's header
        if (in_end && in_len == 0 && hint == 0) return Status::End;
        size_t in_sz = in_len, out_sz = out_len;
        size_t r = LZ4F_decompress(ctx, out, &out_sz, in, &in_sz, nullptr);
        *used = in_sz;
        *made = out_sz;
        if (LZ4F_isError(r)) {
            set_error("lz4: %s", LZ4F_getErrorName(r));
            return Status::Error;
        }
        hint = r;
        if (in_end && in_sz == 0 && out_sz == 0 && hint != 0) {
            set_error("lz4: unexpected end of input (truncated frame)");
            return Status::Error;
        }
        return Status::Ok;
    }
};

const io_source_t lz4_source = {
    "lz4", decoder_read, nullptr, decoder_tell, decoder_seek, decoder_close,
};

}  // namespace

io_t *lz4_open(io_t *below) {
    auto codec = std::make_unique<Lz4Codec>();
    if (!codec->init()) return nullptr;
    return decoder_open(&lz4_source, std::move(codec), below);
}

}  // namespace fennel

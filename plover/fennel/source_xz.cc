// The xz source (liblzma): the .xz container, concatenated streams and stream
// padding read through, every check the file carries verified.
#include <lzma.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Memory the decoder may take; a header that asks for more (a forged
// dictionary size) is refused instead of exhausting the machine.
constexpr uint64_t kMemLimit = 1ull << 30;

const char *xz_reason(lzma_ret r) {
    switch (r) {
    case LZMA_BUF_ERROR: return "unexpected end of input";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported compression options";
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "the stream needs more than 1 GiB of memory";
    default: return "liblzma error";
    }
}

class XzCodec : public Codec {
public:
    lzma_stream s = LZMA_STREAM_INIT;

    ~XzCodec() override { lzma_end(&s); }

    bool init() {
        lzma_ret r = lzma_stream_decoder(&s, kMemLimit, LZMA_CONCATENATED);
        if (r != LZMA_OK) {
            set_error("xz: cannot start the decompressor (%s)", xz_reason(r));
            return false;
        }
        return true;
    }

    bool reset() override { return init(); }

    Status step(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                size_t *used, size_t *made, size_t *) override {
        s.next_in = in;
        s.avail_in = in_len;
        s.next_out = out;
        s.avail_out = out_len;
        lzma_ret r = lzma_code(&s, in_end ? LZMA_FINISH : LZMA_RUN);
        *used = in_len - s.avail_in;
        *made = out_len - s.avail_out;
        if (r == LZMA_OK) {
            // liblzma says LZMA_BUF_ERROR only on the second call without
            // progress; at the end of the input one is enough to know.
            if (in_end && *used == 0 && *made == 0) r = LZMA_BUF_ERROR;
            else return Status::Ok;
        }
        if (r == LZMA_STREAM_END) return Status::End;
        set_error("xz: %s", xz_reason(r));
        return Status::Error;
    }
};

const io_source_t xz_source = {
    "xz", decoder_read, nullptr, decoder_tell, decoder_seek, decoder_close,
};

}  // namespace

io_t *xz_open(io_t *below) {
    auto codec = std::make_unique<XzCodec>();
    if (!codec->init()) return nullptr;
    return decoder_open(&xz_source, std::move(codec), below);
}

}  // namespace fennel

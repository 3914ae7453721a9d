// The "lzma" writer: the .xz container (liblzma presets 0 to 9, CRC-64), which
// xz -d reads.
#include <lzma.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// Compresses a byte stream into an .xz container through liblzma. xz_wopen calls init, which must
// succeed before step, and gives the encoder to encoder_wopen. Each step lends the caller's
// buffers to the one lzma_stream for a single lzma_code call and reports the progress from its
// counters.
class XzEncoder : public Encoder {
public:
    // This initial value lets the destructor call lzma_end even when init failed.
    lzma_stream s = LZMA_STREAM_INIT;

    ~XzEncoder() override { lzma_end(&s); }

    bool init(int level) {
        lzma_ret r = lzma_easy_encoder(&s, (uint32_t)level, LZMA_CHECK_CRC64);
        if (r != LZMA_OK) {
            set_error("xz: cannot start the compressor (%s)", r == LZMA_MEM_ERROR ? "out of memory" : "liblzma error");
            return false;
        }
        return true;
    }

    Status step(const uint8_t *in, size_t in_len, Flush mode, uint8_t *out, size_t out_len,
                size_t *used, size_t *made) override {
        s.next_in = in;
        // liblzma's counters hold a full size_t range here, so no clamping is needed.
        s.avail_in = in_len;
        s.next_out = out;
        s.avail_out = out_len;
        // After a flush or finish starts, liblzma expects the same action until LZMA_STREAM_END; a
        // sync flush leaves the stream open for more data.
        lzma_action action = mode == Flush::Run ? LZMA_RUN : mode == Flush::Sync ? LZMA_SYNC_FLUSH : LZMA_FINISH;
        lzma_ret r = lzma_code(&s, action);
        *used = in_len - s.avail_in;
        *made = out_len - s.avail_out;
        if (r == LZMA_OK) return Status::Ok;
        if (r == LZMA_STREAM_END) return Status::End;  // end of a flush or of the stream
        set_error("xz: compressor error (%s)", r == LZMA_MEM_ERROR ? "out of memory" : "liblzma error");
        return Status::Error;
    }
};

const iow_source_t xz_wsource = {"xz", encoder_write, encoder_flush, encoder_close};

}  // namespace

iow_t *xz_wopen(iow_t *below, int level) {
    auto enc = std::make_unique<XzEncoder>();
    if (!enc->init(level)) return nullptr;
    return encoder_wopen(&xz_wsource, std::move(enc), below);
}

}  // namespace fennel

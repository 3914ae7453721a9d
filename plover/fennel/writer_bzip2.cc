// The bzip2 writer (libbz2): level n uses blocks of n x 100 kB; bzip2 has no
// stored mode, so level 0 is level 1.
#include <bzlib.h>
#include <climits>
#include <cstring>

#include "fennel_int.h"

namespace fennel {
namespace {

// Compresses a byte stream to bzip2 through libbz2, one bounded step at a time. bzip2_wopen
// creates the encoder, init must succeed before step may run, and encoder_wopen then takes
// ownership of it. Each step points bs at the caller's buffers, while the compressor's own state
// stays in bs between steps.
class Bzip2Encoder : public Encoder {
public:
    bz_stream bs{};
    bool ready = false;

    ~Bzip2Encoder() override {
        // BZ2_bzCompressEnd needs a stream that was started, so ready stays false when init fails.
        if (ready) BZ2_bzCompressEnd(&bs);
    }

    bool init(int level) {
        std::memset(&bs, 0, sizeof bs);
        if (BZ2_bzCompressInit(&bs, level < 1 ? 1 : level, 0, 0) != BZ_OK) {
            set_error("bzip2: cannot start the compressor");
            return false;
        }
        ready = true;
        return true;
    }

    Status step(const uint8_t *in, size_t in_len, Flush mode, uint8_t *out, size_t out_len,
                size_t *used, size_t *made) override {
        bs.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
        // libbz2 counts in unsigned int, so a longer buffer is offered only in part and *used
        // tells how much was taken.
        bs.avail_in = in_len > UINT_MAX ? UINT_MAX : (unsigned)in_len;
        bs.next_out = reinterpret_cast<char *>(out);
        bs.avail_out = out_len > UINT_MAX ? UINT_MAX : (unsigned)out_len;
        unsigned in_before = bs.avail_in, out_before = bs.avail_out;
        // Once a flush or finish has begun, libbz2 accepts only the same action until it
        // completes.
        int action = mode == Flush::Run ? BZ_RUN : mode == Flush::Sync ? BZ_FLUSH : BZ_FINISH;
        int r = BZ2_bzCompress(&bs, action);
        *used = in_before - bs.avail_in;
        *made = out_before - bs.avail_out;
        switch (r) {
        case BZ_RUN_OK:
            // a BZ_FLUSH is complete when BZ_RUN_OK comes back
            return mode == Flush::Sync ? Status::End : Status::Ok;
        // Output is still pending here, so the same mode has to be stepped again.
        case BZ_FLUSH_OK:
        case BZ_FINISH_OK:
            return Status::Ok;
        case BZ_STREAM_END:
            return Status::End;
        default:
            set_error("bzip2: compressor error %d", r);
            return Status::Error;
        }
    }
};

const iow_source_t bzip2_wsource = {"bzip2", encoder_write, encoder_flush, encoder_close};

}  // namespace

iow_t *bzip2_wopen(iow_t *below, int level) {
    auto enc = std::make_unique<Bzip2Encoder>();
    if (!enc->init(level)) return nullptr;
    return encoder_wopen(&bzip2_wsource, std::move(enc), below);
}

}  // namespace fennel

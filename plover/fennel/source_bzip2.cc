// The bzip2 source (libbz2). Streams written one after another (as pbzip2
// and cat do) are read through as one; anything else after a stream is an
// error.
#include <bzlib.h>
#include <climits>
#include <cstring>

#include "fennel_int.h"

namespace fennel {
namespace {

const char *bz_reason(int r) {
    switch (r) {
    case BZ_DATA_ERROR: return "data integrity error (corrupt data)";
    case BZ_DATA_ERROR_MAGIC: return "not bzip2 data";
    case BZ_MEM_ERROR: return "out of memory";
    case BZ_PARAM_ERROR: return "bad parameters";
    default: return "libbz2 error";
    }
}

// Two flags steer the codec: ready says bs holds libbz2 memory that must be released, and between
// says a stream has ended and the next step must decide whether another one follows.
class Bzip2Codec : public Codec {
public:
    bz_stream bs{};
    bool ready = false;
    bool between = false;

    ~Bzip2Codec() override { end(); }

    // Clearing ready makes a repeated call harmless, so step, reset and the destructor can all go
    // through here.
    void end() {
        if (ready) BZ2_bzDecompressEnd(&bs);
        ready = false;
    }

    bool init() {
        // Zeroing leaves the allocator hooks null, which makes libbz2 use malloc and free. It also
        // wipes the pointer to the decoder state, so a live stream has to pass through end() first
        // or its memory leaks.
        std::memset(&bs, 0, sizeof bs);
        int r = BZ2_bzDecompressInit(&bs, 0, 0);
        if (r != BZ_OK) {
            set_error("bzip2: cannot start the decompressor (%s)", bz_reason(r));
            return false;
        }
        ready = true;
        return true;
    }

    bool reset() override {
        end();
        between = false;
        return init();
    }

    Status step(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                size_t *used, size_t *made, size_t *need) override {
        if (between) {
            if (in_len == 0 && in_end) return Status::End;
            // A header is judged on four bytes, "BZh" and a digit from 1 to 9. With 3 bytes at
            // hand and more to come, step asks for 4; with 3 at the end of the input they count as
            // garbage.
            if (in_len < 4 && !in_end) {
                *need = 4;
                return Status::Ok;
            }
            if (in_len < 4 || in[0] != 'B' || in[1] != 'Z' || in[2] != 'h' || in[3] < '1' || in[3] > '9') {
                set_error("bzip2: trailing garbage after compressed data");
                return Status::Error;
            }
            if (!init()) return Status::Error;
            between = false;
        }
        bs.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
        bs.avail_in = in_len > UINT_MAX ? UINT_MAX : (unsigned)in_len;
        bs.next_out = reinterpret_cast<char *>(out);
        bs.avail_out = out_len > UINT_MAX ? UINT_MAX : (unsigned)out_len;
        unsigned in_before = bs.avail_in, out_before = bs.avail_out;
        int r = BZ2_bzDecompress(&bs);
        *used = in_before - bs.avail_in;
        *made = out_before - bs.avail_out;
        if (r == BZ_STREAM_END) {
            // The result is Ok rather than End because bytes may remain after this stream; the
            // next step looks at them and starts a fresh decompressor if they form a header.
            end();
            between = true;
            return Status::Ok;
        }
        if (r != BZ_OK) {
            set_error("bzip2: %s", bz_reason(r));
            return Status::Error;
        }
        // libbz2 answers BZ_OK when it merely lacks input, so a truncated stream shows only as a
        // call at the end of the input that neither takes nor makes a byte.
        if (in_end && *used == 0 && *made == 0) {
            set_error("bzip2: unexpected end of file");
            return Status::Error;
        }
        return Status::Ok;
    }
};

const io_source_t bzip2_source = {
    "bzip2", decoder_read, nullptr, decoder_tell, decoder_seek, decoder_close,
};

}  // namespace

io_t *bzip2_open(io_t *below) {
    auto codec = std::make_unique<Bzip2Codec>();
    if (!codec->init()) return nullptr;
    return decoder_open(&bzip2_source, std::move(codec), below);
}

}  // namespace fennel

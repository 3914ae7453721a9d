// The gzip source (zlib). Members written one after another are read through
// as one stream, as gzip -d does; anything else after a member is an error.
#include <climits>
#include <zlib.h>

#include "fennel_int.h"

namespace fennel {
namespace {

// One z_stream serves all members: inflateReset restarts it with the framing chosen in init, so
// moving to the next member needs no new inflateInit2.
class GzipCodec : public Codec {
public:
    z_stream zs{};
    bool ready = false;
    bool between = false;  // a member has ended; another may follow

    ~GzipCodec() override {
        if (ready) inflateEnd(&zs);
    }

    // Relies on zs being value-initialised: the null allocator hooks select zlib's own, and the
    // input fields must be set before inflateInit2 reads them.
    bool init() {
        // 16 + MAX_WBITS: gzip framing only, header and CRC-32/length trailer checked
        int r = inflateInit2(&zs, 16 + MAX_WBITS);
        if (r != Z_OK) {
            set_error("gzip: cannot start the decompressor (%s)", r == Z_MEM_ERROR ? "out of memory" : "zlib error");
            return false;
        }
        ready = true;
        return true;
    }

    bool reset() override {
        between = false;
        return inflateReset(&zs) == Z_OK;
    }

    Status step(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                size_t *used, size_t *made, size_t *need) override {
        if (between) {
            // Only a finished member leads to End. Input that is empty from the start goes on to
            // inflate instead and is reported as an unexpected end of file.
            if (in_len == 0 && in_end) return Status::End;
            if (in_len < 2 && !in_end) {
                *need = 2;
                return Status::Ok;
            }
            if (in_len < 2 || in[0] != 0x1f || in[1] != 0x8b) {
                set_error("gzip: trailing garbage after compressed data");
                return Status::Error;
            }
            if (inflateReset(&zs) != Z_OK) {
                set_error("gzip: cannot restart the decompressor");
                return Status::Error;
            }
            between = false;
        }
        zs.next_in = const_cast<Bytef *>(in);
        // zlib counts in 32-bit units, so a longer span is offered in part and the rest waits for
        // later steps. The counts are saved after clamping, which keeps used and made right.
        zs.avail_in = in_len > UINT_MAX ? UINT_MAX : (uInt)in_len;
        zs.next_out = out;
        zs.avail_out = out_len > UINT_MAX ? UINT_MAX : (uInt)out_len;
        uInt in_before = zs.avail_in, out_before = zs.avail_out;
        int r = inflate(&zs, Z_NO_FLUSH);
        *used = in_before - zs.avail_in;
        *made = out_before - zs.avail_out;
        switch (r) {
        case Z_OK:
            return Status::Ok;
        case Z_STREAM_END:
            // Bytes past the trailer stay unused: if a member takes 60 of 100 bytes, used is 60
            // and the next step checks the 61st and 62nd for the magic 1f 8b.
            between = true;
            return Status::Ok;
        // Not fatal in zlib: it means this call could make no progress. It becomes an error only
        // when the input is exhausted for good, since the member's end has not been seen by then.
        case Z_BUF_ERROR:
            if (in_end && zs.avail_in == 0) {
                set_error("gzip: unexpected end of file");
                return Status::Error;
            }
            return Status::Ok;
        case Z_NEED_DICT:
            set_error("gzip: stream needs a preset dictionary");
            return Status::Error;
        case Z_MEM_ERROR:
            set_error("gzip: out of memory");
            return Status::Error;
        default:
            set_error("gzip: %s", zs.msg ? zs.msg : "corrupt data");
            return Status::Error;
        }
    }
};

const io_source_t gzip_source = {
    "gzip", decoder_read, nullptr, decoder_tell, decoder_seek, decoder_close,
};

}  // namespace

io_t *gzip_open(io_t *below) {
    auto codec = std::make_unique<GzipCodec>();
    if (!codec->init()) return nullptr;
    return decoder_open(&gzip_source, std::move(codec), below);
}

}  // namespace fennel

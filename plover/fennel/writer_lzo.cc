// The LZO writer: the lzop container, as lzop writes it, so lzop -d reads it.
// Level 0 stores blocks as they are, 1 to 6 use LZO1X-1, 7 to 9 LZO1X-999.
// Every block carries adler32 checksums of its data and compressed bytes.
#include <cstring>
#include <ctime>
#include <lzo/lzo1x.h>
#include <memory>

#include "fennel_int.h"
#include "lzop_format.h"

namespace fennel {
namespace {

using namespace lzop;

constexpr uint32_t kFlags = kAdler32D | kAdler32C | kOsUnix;

class LzoEncoder : public Encoder {
public:
    int level = 1;
    std::unique_ptr<uint8_t[]> block{new uint8_t[kBlockSize]};
    size_t fill = 0;
    std::unique_ptr<uint8_t[]> packed;
    std::unique_ptr<uint8_t[]> wrkmem;
    bool header_done = false;
    bool ended = false;

    bool init(int lvl) {
        static const bool ok = lzo_init() == LZO_E_OK;
        if (!ok) {
            set_error("lzo: the LZO library failed to initialise");
            return false;
        }
        level = lvl;
        packed.reset(new uint8_t[kBlockSize + kBlockSize / 16 + 64 + 3]);
        if (level > 0) wrkmem.reset(new uint8_t[level >= 7 ? LZO1X_999_MEM_COMPRESS : LZO1X_1_MEM_COMPRESS]);
        return true;
    }

    size_t put_header(uint8_t *out) {
        uint8_t *p = out;
        std::memcpy(p, kMagic, sizeof kMagic);
        p += sizeof kMagic;
        uint8_t *sum_from = p;
        store_be16(p, kVersion); p += 2;
        store_be16(p, (uint16_t)lzo_version()); p += 2;
        store_be16(p, kNeeded); p += 2;
        *p++ = level >= 7 ? kLzo1x999 : kLzo1x1;
        *p++ = (uint8_t)(level < 1 ? 1 : level);
        store_be32(p, kFlags); p += 4;
        store_be32(p, 0100644); p += 4;              // mode of the file lzop -d makes
        store_be32(p, (uint32_t)time(nullptr)); p += 4;  // mtime, low and high words
        store_be32(p, 0); p += 4;
        *p++ = 0;                                    // no name: lzop -d takes it from ours
        store_be32(p, lzo_adler32(1, sum_from, (lzo_uint)(p - sum_from))); p += 4;
        return (size_t)(p - out);
    }

    // Appends the block held so far to out at *at; false on a compressor error.
    bool put_block(uint8_t *out, size_t *at) {
        const uint8_t *data = block.get();
        lzo_uint clen = fill;
        const uint8_t *cdata = data;
        if (level > 0) {
            int r = level >= 7 ? lzo1x_999_compress_level(data, fill, packed.get(), &clen, wrkmem.get(),
                                                          nullptr, 0, nullptr, level)
                               : lzo1x_1_compress(data, fill, packed.get(), &clen, wrkmem.get());
            if (r != LZO_E_OK) {
                set_error("lzo: compressor error %d", r);
                return false;
            }
            if (clen < fill) cdata = packed.get();
            else clen = fill;  // incompressible: stored as it is
        }
        uint8_t *p = out + *at;
        store_be32(p, (uint32_t)fill); p += 4;
        store_be32(p, (uint32_t)clen); p += 4;
        store_be32(p, lzo_adler32(1, data, fill)); p += 4;
        if (clen < fill) {
            store_be32(p, lzo_adler32(1, cdata, clen));
            p += 4;
        }
        std::memcpy(p, cdata, clen);
        p += clen;
        *at = (size_t)(p - out);
        fill = 0;
        return true;
    }

    Status step(const uint8_t *in, size_t in_len, Flush mode, uint8_t *out, size_t,
                size_t *used, size_t *made) override {
        // out holds a header, a whole block and the end marker (1 MiB)
        size_t at = 0;
        if (!header_done) {
            at = put_header(out);
            header_done = true;
        }
        if (mode == Flush::Run) {
            size_t k = kBlockSize - fill;
            if (k > in_len) k = in_len;
            std::memcpy(block.get() + fill, in, k);
            fill += k;
            *used = k;
            if (fill == kBlockSize && !put_block(out, &at)) return Status::Error;
            *made = at;
            return Status::Ok;
        }
        if (fill > 0 && !put_block(out, &at)) return Status::Error;
        if (mode == Flush::Finish && !ended) {
            store_be32(out + at, 0);
            at += 4;
            ended = true;
        }
        *made = at;
        return Status::End;
    }
};

const iow_source_t lzo_wsource = {"lzo", encoder_write, encoder_flush, encoder_close};

}  // namespace

iow_t *lzo_wopen(iow_t *below, int level) {
    auto enc = std::make_unique<LzoEncoder>();
    if (!enc->init(level)) return nullptr;
    return encoder_wopen(&lzo_wsource, std::move(enc), below);
}

}  // namespace fennel

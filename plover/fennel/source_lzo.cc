// The LZO source: the lzop container read as lzop -d reads it, with the header
// checksum and every block checksum the header asks for verified. Files
// written one after another are read through as one.
#include <cstring>
#include <lzo/lzo1x.h>
#include <memory>

#include "fennel_int.h"
#include "lzop_format.h"

namespace fennel {
namespace {

using namespace lzop;

// A buffer that grows without clearing what it gets: a forged header may
// announce a 64 MiB block, and the bytes are written before they are read.
struct RawBuffer {
    std::unique_ptr<uint8_t[]> p;
    size_t cap = 0;
    uint8_t *data() { return p.get(); }
    // Capacity doubles from 64 KiB and is then cut to most, so most must be at least n. With cap
    // 0, n 70000 and most 200000 it goes 65536, 131072; a later call for 140000 doubles to 262144
    // and is cut to 200000. The old bytes are carried over and the rest stays uninitialised.
    void ensure(size_t n, size_t most) {
        if (n <= cap) return;
        size_t ncap = cap ? cap : 64 * 1024;
        while (ncap < n) ncap *= 2;
        if (ncap > most) ncap = most;
        std::unique_ptr<uint8_t[]> np(new uint8_t[ncap]);
        if (cap) std::memcpy(np.get(), p.get(), cap);
        p = std::move(np);
        cap = ncap;
    }
};

// The static local makes lzo_init run once; its result, success or failure, holds for the life of
// the process.
bool lzo_ready() {
    static const bool ok = lzo_init() == LZO_E_OK;
    return ok;
}

// A state machine that advances by small steps: header, optional extra field, then blocks until
// the end marker, then perhaps another header. When a step lacks input it leaves used and made
// alone, puts the byte count it wants in need and returns Ok, to be called again with the same
// bytes and more.
class LzoCodec : public Codec {
public:
    enum State { Header, ExtraLen, Extra, ExtraSum, BlockHead, BlockData, Drain, AfterEnd };
    State state = Header;
    // Set by header() and consulted for every block up to the next header, since it decides which
    // checksums a block carries.
    uint32_t flags = 0;
    uint32_t extra_left = 0;
    // the block being read
    uint32_t dst_len = 0, src_len = 0;
    // Each sum is meaningful only if its flag is set, and the two compressed ones only if the
    // block is not stored.
    uint32_t sum_d_adler = 0, sum_d_crc = 0, sum_c_adler = 0, sum_c_crc = 0;
    RawBuffer cbuf;              // compressed bytes when a block spans reads
    size_t collected = 0;
    RawBuffer ubuf;              // decoded bytes waiting for room in the output
    // Points into ubuf, so it is good only until the next decode() that writes there.
    const uint8_t *pending = nullptr;
    size_t pending_len = 0;

    // The buffers keep their memory for reuse. The flags, lengths and sums may stay stale because
    // header() and block_head() set them again before a block uses them.
    bool reset() override {
        state = Header;
        collected = 0;
        pending_len = 0;
        return true;
    }

    static Status fail(const char *what) {
        set_error("lzo: %s", what);
        return Status::Error;
    }

    // Parses the file header once enough of it is at hand.
    Status header(const uint8_t *in, size_t in_len, bool in_end, size_t *used, size_t *need) {
        // Parsing starts over from in[0] on every call and consumes nothing until the checksum has
        // matched, so need only grows as more of the layout becomes known. These 13 bytes are the
        // magic, the version at offset 9 and two bytes that are not looked at.
        size_t hlen = 9 + 2 + 2;
        auto short_of = [&](size_t n) {
            if (in_len >= n) return false;
            *need = n;
            return true;
        };
        if (short_of(hlen)) return in_end ? fail("truncated file header") : Status::Ok;
        if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return fail("not an lzop file");
        uint16_t version = load_be16(in + 9);
        if (version < kOldest) return fail("lzop header version too old");
        // From 0x0940 on the header has three more fields: the needed version, a byte after the
        // method, and the high half of mtime. So the method sits at 15, the flags at 17 and the
        // name length at 33, against 13, 14 and 26 in older files. With an empty name the header
        // takes 38 or 31 bytes.
        bool v940 = version >= 0x0940;
        size_t at = hlen;
        if (v940) {
            if (short_of(at + 2)) return in_end ? fail("truncated file header") : Status::Ok;
            uint16_t needed = load_be16(in + at);
            if (needed > kVersion) return fail("the file needs a newer lzop");
            at += 2;
        }
        size_t method_at = at;
        at += 1 + (v940 ? 1 : 0) + 4;
        if (short_of(at)) return in_end ? fail("truncated file header") : Status::Ok;
        uint8_t method = in[method_at];
        flags = load_be32(in + at - 4);
        if (method != kLzo1x1 && method != kLzo1x1_15 && method != kLzo1x999)
            return fail("unsupported compression method");
        if (flags & ~(kKnownFlags | kOsMask | kCharsetMask)) return fail("unknown header flags");
        if (flags & kFilter) return fail("filtered files are not supported");
        if (flags & kMultipart) return fail("multipart files are not supported");
        at += 4 + 4 + (v940 ? 4 : 0);  // mode, mtime (low, high)
        if (short_of(at + 1)) return in_end ? fail("truncated file header") : Status::Ok;
        size_t name_len = in[at];
        at += 1 + name_len;
        if (short_of(at + 4)) return in_end ? fail("truncated file header") : Status::Ok;
        uint32_t want = load_be32(in + at);
        // The sum runs from the version through the last byte of the name, leaving out the magic.
        // The CRC starts from 0 and Adler-32 from 1, as for the block sums.
        uint32_t got = (flags & kHeaderCrc32) ? lzo_crc32(0, in + 9, (lzo_uint)(at - 9))
                                              : lzo_adler32(1, in + 9, (lzo_uint)(at - 9));
        if (want != got) return fail("header checksum error");
        *used = at + 4;
        state = (flags & kExtraField) ? ExtraLen : BlockHead;
        return Status::Ok;
    }

    // Works like header(): nothing is consumed until the whole block header is present, so fields
    // read on an earlier, short call are simply read again.
    Status block_head(const uint8_t *in, size_t in_len, bool in_end, size_t *used, size_t *need) {
        auto short_of = [&](size_t n) {
            if (in_len >= n) return false;
            *need = n;
            return true;
        };
        if (short_of(4)) return in_end ? fail("unexpected end of file (missing end marker)") : Status::Ok;
        dst_len = load_be32(in);
        // The end marker is a lone zero length with no second word, so it must be recognised
        // before eight bytes are asked for; otherwise a file ending here would look truncated.
        if (dst_len == 0) {
            *used = 4;
            state = AfterEnd;
            return Status::Ok;
        }
        if (dst_len > kMaxBlockSize) return fail("block size exceeds 64 MiB (corrupt block header)");
        if (short_of(8)) return in_end ? fail("unexpected end of file in a block header") : Status::Ok;
        src_len = load_be32(in + 4);
        // Equal lengths mean a stored block, and a larger src_len is refused, which also keeps
        // cbuf within the 64 MiB limit.
        if (src_len == 0 || src_len > dst_len) return fail("corrupt block header");
        size_t hlen = 8;
        if (flags & kAdler32D) hlen += 4;
        if (flags & kCrc32D) hlen += 4;
        // A stored block has no sums for compressed data. With both Adler flags set, a compressed
        // block's header is 16 bytes and a stored one's is 12.
        if (src_len < dst_len) {
            if (flags & kAdler32C) hlen += 4;
            if (flags & kCrc32C) hlen += 4;
        }
        if (short_of(hlen)) return in_end ? fail("unexpected end of file in a block header") : Status::Ok;
        size_t at = 8;
        if (flags & kAdler32D) { sum_d_adler = load_be32(in + at); at += 4; }
        if (flags & kCrc32D) { sum_d_crc = load_be32(in + at); at += 4; }
        if (src_len < dst_len) {
            if (flags & kAdler32C) { sum_c_adler = load_be32(in + at); at += 4; }
            if (flags & kCrc32C) { sum_c_crc = load_be32(in + at); at += 4; }
        }
        *used = hlen;
        collected = 0;
        state = BlockData;
        return Status::Ok;
    }

    // Checks and decodes a whole block from src into out (when it fits) or
    // into ubuf; *made tells what went to out.
    Status decode(const uint8_t *src, uint8_t *out, size_t out_len, size_t *made) {
        bool stored = src_len == dst_len;
        if (!stored) {
            if ((flags & kAdler32C) && lzo_adler32(1, src, src_len) != sum_c_adler)
                return fail("checksum error in compressed data");
            if ((flags & kCrc32C) && lzo_crc32(0, src, src_len) != sum_c_crc)
                return fail("checksum error in compressed data");
        }
        uint8_t *dst = out;
        // The decompressor needs room for the whole block, so a smaller output sends it through
        // ubuf. Nothing undelivered is overwritten, because Drain has to empty before another
        // block is read.
        if (out_len < dst_len) {
            ubuf.ensure(dst_len, dst_len);
            dst = ubuf.data();
        }
        if (stored) {
            std::memcpy(dst, src, dst_len);
        } else {
            // n goes in as the room available and comes back as the length produced; a block that
            // decodes to fewer bytes than announced is corrupt too.
            lzo_uint n = dst_len;
            int r = lzo1x_decompress_safe(src, src_len, dst, &n, nullptr);
            if (r != LZO_E_OK || n != dst_len) return fail("corrupt compressed data");
        }
        if ((flags & kAdler32D) && lzo_adler32(1, dst, dst_len) != sum_d_adler)
            return fail("checksum error in decompressed data");
        if ((flags & kCrc32D) && lzo_crc32(0, dst, dst_len) != sum_d_crc)
            return fail("checksum error in decompressed data");
        if (dst == out) {
            *made = dst_len;
            state = BlockHead;
        } else {
            pending = ubuf.data();
            pending_len = dst_len;
            state = Drain;
        }
        return Status::Ok;
    }

    Status step(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                size_t *used, size_t *made, size_t *need) override {
        switch (state) {
        case Header:
            return header(in, in_len, in_end, used, need);
        case ExtraLen:
            if (in_len < 4) {
                *need = 4;
                return in_end ? fail("truncated file header") : Status::Ok;
            }
            extra_left = load_be32(in);
            *used = 4;
            state = extra_left ? Extra : ExtraSum;
            return Status::Ok;
        case Extra: {
            // The extra field is skipped in whatever pieces arrive, so its length need not fit in
            // one input buffer.
            size_t k = in_len < extra_left ? in_len : extra_left;
            if (k == 0 && extra_left > 0) return fail("truncated file header");
            *used = k;
            extra_left -= (uint32_t)k;
            if (extra_left == 0) state = ExtraSum;
            return Status::Ok;
        }
        case ExtraSum:
            if (in_len < 4) {
                *need = 4;
                return in_end ? fail("truncated file header") : Status::Ok;
            }
            *used = 4;
            state = BlockHead;
            return Status::Ok;
        case BlockHead:
            return block_head(in, in_len, in_end, used, need);
        case BlockData: {
            // When the whole block is already in the input it is decoded in place, without a copy
            // through cbuf. The input counts as used even if the result has to wait in ubuf.
            if (collected == 0 && in_len >= src_len) {
                *used = src_len;
                return decode(in, out, out_len, made);
            }
            if (in_len == 0) return fail("unexpected end of file in a block");
            size_t k = src_len - collected;
            if (k > in_len) k = in_len;
            // cbuf grows with the bytes that really arrive, not with the size the header
            // announces, and stops at src_len.
            if (cbuf.cap < collected + k) cbuf.ensure(collected + k, src_len > cbuf.cap ? src_len : cbuf.cap);
            std::memcpy(cbuf.data() + collected, in, k);
            collected += k;
            *used = k;
            if (collected < src_len) return Status::Ok;
            return decode(cbuf.data(), out, out_len, made);
        }
        case Drain: {
            // Takes no input. The state changes only when pending is empty, so a block may leave
            // over many calls.
            size_t k = pending_len < out_len ? pending_len : out_len;
            std::memcpy(out, pending, k);
            pending += k;
            pending_len -= k;
            *made = k;
            if (pending_len == 0) state = BlockHead;
            return Status::Ok;
        }
        case AfterEnd:
            if (in_len == 0 && in_end) return Status::End;
            // Fewer bytes than the magic cannot yet be told from garbage, so more are asked for;
            // at the end of the input such a tail is garbage.
            if (in_len < sizeof kMagic && !in_end) {
                *need = sizeof kMagic;
                return Status::Ok;
            }
            if (in_len < sizeof kMagic || std::memcmp(in, kMagic, sizeof kMagic) != 0)
                return fail("trailing garbage after compressed data");
            // The state changes first because header() may return short of input, and the next
            // step must then resume there and not in AfterEnd.
            state = Header;
            return header(in, in_len, in_end, used, need);
        }
        return fail("internal state error");
    }
};

const io_source_t lzo_source = {
    "lzo", decoder_read, nullptr, decoder_tell, decoder_seek, decoder_close,
};

}  // namespace

io_t *lzo_open(io_t *below) {
    if (!lzo_ready()) {
        set_error("lzo: the LZO library failed to initialise");
        return nullptr;
    }
    return decoder_open(&lzo_source, std::make_unique<LzoCodec>(), below);
}

}  // namespace fennel

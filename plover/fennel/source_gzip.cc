// The gzip source. Members written one after another are read through as one
// stream, as gzip -d does; anything else after a member is an error.
//
// Two back ends give the same bytes and the same errors: ISA-L's inflate (the
// fast one, when the library is built with it) and zlib's. With ISA-L we read
// the gzip header and trailer ourselves and give the same words zlib does, so
// only damage inside the deflate data reads differently; there the codec
// falls back to zlib, which the driver replays from the start of the stream
// when the input can be rewound, so that a damaged file fails exactly where
// and as it always has. FENNEL_GZIP_BACKEND=zlib in the environment forces
// zlib (the tests run both ways).
#include <climits>
#include <cstdlib>
#include <cstring>
#include <zlib.h>
#ifdef FENNEL_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "fennel_int.h"

namespace fennel {
namespace {

bool isal_chosen() {
#ifdef FENNEL_WITH_ISAL
    const char *v = std::getenv("FENNEL_GZIP_BACKEND");
    return !(v && std::strcmp(v, "zlib") == 0);
#else
    return false;
#endif
}

// gzip header flags
constexpr uint8_t kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

class GzipCodec : public Codec {
public:
    z_stream zs{};
    bool zlib_ready = false;
    bool use_isal = false;
    bool data_error = false;  // ISA-L refused the deflate data itself
    bool between = false;  // a member has ended; another may follow

    ~GzipCodec() override {
        if (zlib_ready) inflateEnd(&zs);
    }

    bool init(bool isal) {
        use_isal = isal;
        if (use_isal) {
            start_member();
            return true;
        }
        return start_zlib();
    }

    bool start_zlib() {
        // 16 + MAX_WBITS: gzip framing only, header and CRC-32/length trailer checked
        int r = inflateInit2(&zs, 16 + MAX_WBITS);
        if (r != Z_OK) {
            set_error("gzip: cannot start the decompressor (%s)", r == Z_MEM_ERROR ? "out of memory" : "zlib error");
            return false;
        }
        zlib_ready = true;
        return true;
    }

    bool reset() override {
        between = false;
        if (use_isal) {
            start_member();
            return true;
        }
        return inflateReset(&zs) == Z_OK;
    }

    // ISA-L failed inside the deflate data: go on with zlib from a fresh
    // stream (the driver rewinds the input and skips what was handed out).
    bool fall_back() override {
        if (!use_isal || !data_error) return false;
        use_isal = false;
        between = false;
        return zlib_ready ? inflateReset(&zs) == Z_OK : start_zlib();
    }

    Status step(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                size_t *used, size_t *made, size_t *need) override {
        *used = *made = 0;
        for (;;) {
            const uint8_t *p = in + *used;
            size_t left = in_len - *used;
            if (between) {
                if (left == 0 && in_end) return Status::End;
                if (left < 2 && !in_end) {
                    *need = 2;
                    return Status::Ok;
                }
                if (left < 2 || p[0] != 0x1f || p[1] != 0x8b) {
                    set_error("gzip: trailing garbage after compressed data");
                    return Status::Error;
                }
                if (use_isal) {
                    start_member();
                } else if (inflateReset(&zs) != Z_OK) {
                    set_error("gzip: cannot restart the decompressor");
                    return Status::Error;
                }
                between = false;
            }
            size_t u = 0, m = 0;
            Status s;
#ifdef FENNEL_WITH_ISAL
            if (use_isal) s = step_isal(p, left, in_end, out + *made, out_len - *made, &u, &m, need);
            else
#endif
            s = step_zlib(p, left, in_end, out + *made, out_len - *made, &u, &m);
            *used += u;
            *made += m;
            // ISA-L may end a member on bytes it took in before: what follows
            // is looked at now, so that a member's end never reads as a stall.
            if (s != Status::Ok || !between || !use_isal) return s;
        }
    }

private:
    Status step_zlib(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                     size_t *used, size_t *made) {
        zs.next_in = const_cast<Bytef *>(in);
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
            between = true;
            return Status::Ok;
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

    // --- ISA-L: the member's parts, one after another ---------------------
    enum class Part { Fixed, ExtraLen, Extra, Name, Comment, HeaderCrc, Data, Trailer };
    Part part = Part::Fixed;
    uint8_t flags = 0;
    uint32_t extra_left = 0;
    uLong header_crc = 0;   // CRC-32 of the header so far, for FHCRC
    uint32_t member_out = 0;  // bytes of this member, modulo 2^32 as the trailer has them
    // Bytes past the deflate data that ISA-L had already taken in: the start
    // of the trailer.
    uint8_t spill[8] = {0};
    size_t spill_len = 0;
    uint8_t trailer[8] = {0};
    size_t trailer_len = 0;
#ifdef FENNEL_WITH_ISAL
    inflate_state st;
#endif

    void start_member() {
        part = Part::Fixed;
        flags = 0;
        extra_left = 0;
        header_crc = crc32(0, nullptr, 0);
        member_out = 0;
        spill_len = trailer_len = 0;
    }

#ifdef FENNEL_WITH_ISAL
    // Consumes header bytes whose parts have no fixed length (extra field,
    // name, comment) as they come, so a long name needs no long buffer.
    Status step_isal(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                     size_t *used, size_t *made, size_t *need) {
        *used = *made = 0;
        size_t pos = 0;
        auto take_header = [&](size_t n) {
            header_crc = crc32(header_crc, in + pos, (uInt)n);
            pos += n;
        };
        auto cut = [&] {
            set_error("gzip: unexpected end of file");
            return Status::Error;
        };
        for (;;) {
            size_t left = in_len - pos;
            switch (part) {
            case Part::Fixed:
                if (left < 10) {
                    if (in_end) return cut();
                    *used = pos;
                    *need = 10;
                    return Status::Ok;
                }
                if (in[pos] != 0x1f || in[pos + 1] != 0x8b) {
                    set_error("gzip: incorrect header check");
                    return Status::Error;
                }
                if (in[pos + 2] != 8) {
                    set_error("gzip: unknown compression method");
                    return Status::Error;
                }
                flags = in[pos + 3];
                if (flags & 0xe0) {
                    set_error("gzip: unknown header flags set");
                    return Status::Error;
                }
                take_header(10);
                part = Part::ExtraLen;
                break;
            case Part::ExtraLen:
                if (!(flags & kFlagExtra)) {
                    part = Part::Name;
                    break;
                }
                if (left < 2) {
                    if (in_end) return cut();
                    *used = pos;
                    *need = 2;
                    return Status::Ok;
                }
                extra_left = (uint32_t)in[pos] | (uint32_t)in[pos + 1] << 8;
                take_header(2);
                part = Part::Extra;
                break;
            case Part::Extra: {
                size_t n = left < extra_left ? left : extra_left;
                take_header(n);
                extra_left -= (uint32_t)n;
                if (extra_left > 0) {
                    if (in_end) return cut();
                    *used = pos;
                    return Status::Ok;
                }
                part = Part::Name;
                break;
            }
            case Part::Name:
            case Part::Comment: {
                uint8_t flag = part == Part::Name ? kFlagName : kFlagComment;
                Part next = part == Part::Name ? Part::Comment : Part::HeaderCrc;
                if (!(flags & flag)) {
                    part = next;
                    break;
                }
                const void *nul = std::memchr(in + pos, 0, left);
                if (!nul) {
                    take_header(left);
                    if (in_end) return cut();
                    *used = pos;
                    return Status::Ok;
                }
                take_header((size_t)(static_cast<const uint8_t *>(nul) - (in + pos)) + 1);
                part = next;
                break;
            }
            case Part::HeaderCrc:
                if (flags & kFlagHcrc) {
                    if (left < 2) {
                        if (in_end) return cut();
                        *used = pos;
                        *need = 2;
                        return Status::Ok;
                    }
                    if (((uint32_t)in[pos] | (uint32_t)in[pos + 1] << 8) != (header_crc & 0xffff)) {
                        set_error("gzip: header crc mismatch");
                        return Status::Error;
                    }
                    pos += 2;
                }
                isal_inflate_init(&st);
                st.crc_flag = ISAL_GZIP_NO_HDR;  // CRC-32 of the output kept; the trailer is ours
                part = Part::Data;
                break;
            case Part::Data: {
                size_t took = 0;
                Status s = inflate_data(in + pos, left, in_end, out, out_len, &took, made, need);
                pos += took;
                *used = pos;
                if (s != Status::Ok || part != Part::Trailer) return s;
                break;  // the data has ended: on to the trailer
            }
            case Part::Trailer: {
                while (trailer_len < 8 && spill_len > 0) {
                    trailer[trailer_len++] = spill[0];
                    std::memmove(spill, spill + 1, --spill_len);
                }
                size_t n = 8 - trailer_len < left ? 8 - trailer_len : left;
                std::memcpy(trailer + trailer_len, in + pos, n);
                trailer_len += n;
                pos += n;
                *used = pos;
                if (trailer_len < 8) {
                    if (in_end) return cut();
                    return Status::Ok;
                }
                uint32_t crc = (uint32_t)trailer[0] | (uint32_t)trailer[1] << 8 | (uint32_t)trailer[2] << 16 |
                               (uint32_t)trailer[3] << 24;
                uint32_t len = (uint32_t)trailer[4] | (uint32_t)trailer[5] << 8 | (uint32_t)trailer[6] << 16 |
                               (uint32_t)trailer[7] << 24;
                if (crc != st.crc) {
                    set_error("gzip: incorrect data check");
                    return Status::Error;
                }
                if (len != member_out) {
                    set_error("gzip: incorrect length check");
                    return Status::Error;
                }
                between = true;
                return Status::Ok;
            }
            }
        }
    }

    Status inflate_data(const uint8_t *in, size_t in_len, bool in_end, uint8_t *out, size_t out_len,
                        size_t *used, size_t *made, size_t *need) {
        st.next_in = const_cast<uint8_t *>(in);
        st.avail_in = in_len > UINT32_MAX ? UINT32_MAX : (uint32_t)in_len;
        st.next_out = out;
        st.avail_out = out_len > UINT32_MAX ? UINT32_MAX : (uint32_t)out_len;
        uint32_t in_before = st.avail_in, out_before = st.avail_out;
        int r = isal_inflate(&st);
        size_t took = in_before - st.avail_in;
        *used = took;
        *made = out_before - st.avail_out;
        member_out += (uint32_t)*made;
        if (r != ISAL_DECOMP_OK) {
            data_error = true;
            // the words zlib uses where they mean the same
            switch (r) {
            case ISAL_INVALID_BLOCK: set_error("gzip: invalid deflate block"); break;
            case ISAL_INVALID_SYMBOL: set_error("gzip: invalid literal/length or distance code"); break;
            case ISAL_INVALID_LOOKBACK: set_error("gzip: invalid distance too far back"); break;
            default: set_error("gzip: corrupt data (ISA-L error %d)", r); break;
            }
            return Status::Error;
        }
        if (st.block_state == ISAL_BLOCK_FINISH) {
            if (st.tmp_in_size != 0) {
                // input held where we cannot take it back: let zlib read it
                data_error = true;
                set_error("gzip: corrupt data (ISA-L kept input past the end of the data)");
                return Status::Error;
            }
            // Whole bytes left in the bit buffer, past the padding of the
            // last byte, are the start of the trailer.
            spill_len = (size_t)st.read_in_length / 8;
            uint64_t bits = st.read_in >> (st.read_in_length % 8);
            for (size_t i = 0; i < spill_len; i++) spill[i] = (uint8_t)(bits >> (8 * i));
            part = Part::Trailer;
            *need = 1;
            return Status::Ok;
        }
        if (took == 0 && *made == 0 && in_end) {
            set_error("gzip: unexpected end of file");
            return Status::Error;
        }
        return Status::Ok;
    }
#endif
};

const io_source_t gzip_source = {
    "gzip", decoder_read, nullptr, decoder_tell, decoder_seek, decoder_close,
};

}  // namespace

const char *gzip_backend() { return isal_chosen() ? "isal" : "zlib"; }

io_t *gzip_open(io_t *below) {
    auto codec = std::make_unique<GzipCodec>();
    if (!codec->init(isal_chosen())) return nullptr;
    return decoder_open(&gzip_source, std::move(codec), below);
}

}  // namespace fennel

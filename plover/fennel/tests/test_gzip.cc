// The gzip reader on input that arrives a few bytes at a time, so that every
// part of a member (header fields, the end of the deflate data, the trailer,
// the next member's magic) is split across reads; and its fallback when the
// deflate data is damaged. These run with each back end (see CMakeLists.txt)
// and must give the same bytes and the same words with both.
#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include "fennel_int.h"
#include "fennel_test_util.h"

using namespace fennel_test;

namespace {

// A source over bytes in memory that gives at most `step` bytes per read,
// seekable or not.
struct Trickle {
    Bytes data;
    size_t step;
    size_t at = 0;
};

int64_t trickle_read(io_t *io, void *buf, int64_t len) {
    auto *t = static_cast<Trickle *>(io->data);
    size_t n = std::min({(size_t)len, t->step, t->data.size() - t->at});
    std::memcpy(buf, t->data.data() + t->at, n);
    t->at += n;
    return (int64_t)n;
}
int64_t trickle_tell(io_t *io) { return (int64_t) static_cast<Trickle *>(io->data)->at; }
int64_t trickle_seek(io_t *io, int64_t off, int whence) {
    auto *t = static_cast<Trickle *>(io->data);
    if (whence != SEEK_SET || off < 0 || (size_t)off > t->data.size()) return -1;
    return (int64_t)(t->at = (size_t)off);
}
void trickle_close(io_t *io) {
    delete static_cast<Trickle *>(io->data);
    delete io;
}
const io_source_t trickle_seekable = {"trickle", trickle_read, nullptr, trickle_tell, trickle_seek, trickle_close};
const io_source_t trickle_pipe = {"trickle", trickle_read, nullptr, trickle_tell, nullptr, trickle_close};

ReadResult read_trickled(const Bytes &file, size_t step, bool seekable = true) {
    io_t *src = new io_t{seekable ? &trickle_seekable : &trickle_pipe, new Trickle{file, step}};
    io_t *io = fennel::gzip_open(fennel::buffered_open(src, 4096));
    ReadResult r = read_all(io, 1000);
    fennel_destroy(io);
    return r;
}

Bytes raw_deflate(const Bytes &data, int level) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, data.size()) + 16);
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = (uInt)data.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

void put_le32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

struct Header {
    uint8_t flags = 0;
    Bytes extra, name, comment;
    bool bad_hcrc = false;
};

// One member: our header, the deflate data of `data`, the trailer.
Bytes member(const Bytes &data, const Header &h = {}, int level = 6) {
    Bytes m = {0x1f, 0x8b, 8, h.flags, 1, 2, 3, 4, 0, 3};
    if (h.flags & 0x04) {
        m.push_back((uint8_t)h.extra.size());
        m.push_back((uint8_t)(h.extra.size() >> 8));
        m.insert(m.end(), h.extra.begin(), h.extra.end());
    }
    for (auto [flag, field] : {std::pair{0x08, &h.name}, std::pair{0x10, &h.comment}}) {
        if (!(h.flags & flag)) continue;
        m.insert(m.end(), field->begin(), field->end());
        m.push_back(0);
    }
    if (h.flags & 0x02) {
        uint32_t crc = (uint32_t)crc32(0, m.data(), (uInt)m.size()) ^ (h.bad_hcrc ? 1 : 0);
        m.push_back((uint8_t)crc);
        m.push_back((uint8_t)(crc >> 8));
    }
    Bytes d = raw_deflate(data, level);
    m.insert(m.end(), d.begin(), d.end());
    put_le32(m, (uint32_t)crc32(0, data.data(), (uInt)data.size()));
    put_le32(m, (uint32_t)data.size());
    return m;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// The inflate in use is the one asked for: ISA-L unless zlib is forced (the
// "zlib." run of these tests) or the library was built without it.
TEST(Gzip, BackEndIsTheOneAskedFor) {
    const char *v = std::getenv("FENNEL_GZIP_BACKEND");
    bool zlib_forced = v && std::strcmp(v, "zlib") == 0;
#ifdef FENNEL_WITH_ISAL
    EXPECT_STREQ(fennel::gzip_backend(), zlib_forced ? "zlib" : "isal");
#else
    (void)zlib_forced;
    EXPECT_STREQ(fennel::gzip_backend(), "zlib");
#endif
}

TEST(Gzip, EveryPartSplitAcrossReads) {
    const Bytes a = sample_data(70 * 1024, 31), b = sample_data(3000, 32), none;
    const Bytes long_name(5000, 'n');
    Header all;
    all.flags = 0x02 | 0x04 | 0x08 | 0x10;
    all.extra = {'A', 'B', 2, 0, 'x', 'y'};
    all.name = bytes_of("trace.pcap");
    all.comment = bytes_of("a comment");
    Header bad_hcrc = all;
    bad_hcrc.bad_hcrc = true;
    Header named;
    named.flags = 0x08;
    named.name = long_name;
    Header reserved;
    reserved.flags = 0x20;
    Bytes cut_name = member(a, named);
    cut_name.resize(10 + 100);
    struct Case {
        const char *what;
        Bytes file;
        Bytes expect;       // the data, or its start when an error follows
        const char *error;  // nullptr: a clean end
    } cases[] = {
        {"one member", member(a), a, nullptr},
        {"every header field", member(a, all), a, nullptr},
        {"a name longer than the buffer", member(b, named), b, nullptr},
        {"stored blocks", member(a, {}, 0), a, nullptr},
        {"empty members around others", cat({member(none), member(a), member(none), member(b), member(none)}),
         cat({a, b}), nullptr},
        {"header crc mismatch", member(a, bad_hcrc), none, "gzip: header crc mismatch"},
        {"reserved flag", member(a, reserved), none, "gzip: unknown header flags set"},
        {"cut in the name", cut_name, none, "gzip: unexpected end of file"},
        {"one stray byte after a member", cat({member(b), {0x1f}}), b, "gzip: trailing garbage after compressed data"},
    };
    for (const Case &c : cases) {
        for (size_t step : {size_t(1), size_t(3), size_t(8), size_t(4096)}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(step) + " bytes a read");
            ReadResult r = read_trickled(c.file, step);
            if (c.error) {
                EXPECT_LT(r.last, 0);
                EXPECT_EQ(r.message, c.error);
                EXPECT_TRUE(r.data.size() <= c.expect.size() &&
                            std::equal(r.data.begin(), r.data.end(), c.expect.begin()));
            } else {
                EXPECT_EQ(r.last, 0) << r.message;
                EXPECT_TRUE(r.data == c.expect);
            }
        }
    }
}

// Damage inside the deflate data of a second member, after much good output:
// what comes out first is the true data, and the failure is told in zlib's
// words when the input can be read again, in ISA-L's otherwise.
TEST(Gzip, DamagedDataAfterGoodOutput) {
    const Bytes a = sample_data(400 * 1024, 41), b = sample_data(2000, 42);
    Bytes stored = member(b, {}, 0);
    stored[10 + 3] ^= 0xff;  // the stored block's length no longer matches its complement
    const Bytes file = cat({member(a), stored});
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "pipe");
        ReadResult r = read_trickled(file, 4096, seekable);
        EXPECT_LT(r.last, 0);
        EXPECT_TRUE(r.data == a) << r.data.size();
        if (seekable || std::strcmp(fennel::gzip_backend(), "zlib") == 0)
            EXPECT_EQ(r.message, "gzip: invalid stored block lengths");
        else
            EXPECT_EQ(r.message, "gzip: invalid deflate block");
    }
}

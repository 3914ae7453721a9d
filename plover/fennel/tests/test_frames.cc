// Files made of independent frames: the framed writers (zstd frames, BGZF
// blocks), what the system tools make of them, listing their frames (also of
// zstd frames that do not record their size), reading from any frame, and
// the files that are not framed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fennel_test_util.h"

using namespace fennel_test;

namespace {

// The library allocates the array and the caller must free it, so this copies it into a vector and
// frees it in one place. A count of 0 and a count of -1 both come back as an empty vector; tests
// that must tell "no frames" from "could not open" pass count and look at the raw result.
std::vector<fennel_frame_t> frames_of(const std::string &path, int64_t *count = nullptr) {
    fennel_frame_t *f = nullptr;
    int64_t n = fennel_list_frames(path.c_str(), &f);
    if (count) *count = n;
    std::vector<fennel_frame_t> out(f, f + (n > 0 ? n : 0));
    std::free(f);
    return out;
}

// The offset is a position in the file as stored, so for a framed file it must be a frame's
// compressed start. What comes back is everything from there to the end of the file, not just one
// frame. A failed open is recorded and gives an empty result, because gtest's ASSERT macros cannot
// be used in a function that returns a value.
Bytes read_from(const std::string &path, int64_t offset) {
    io_t *io = fennel_create_at(path.c_str(), offset);
    EXPECT_NE(io, nullptr) << fennel_strerror();
    if (!io) return {};
    ReadResult r = read_all(io, 7000);
    EXPECT_EQ(r.last, 0) << r.message;
    fennel_destroy(io);
    return r.data;
}

}  // namespace

TEST(Frames, FramedWritersSplitAtEveryFrameAndToolsReadThem) {
    ScratchDir dir;
    Bytes data = sample_data(300000, 7);
    struct Case {
        int method;
        int64_t frame;      // asked for
        // This differs from the size asked for when the data or the format sets a lower limit: 1
        // << 20 gives one zstd frame of all 300000 bytes, but gzip blocks of 65280.
        int64_t each;       // input per frame written
        const char *unpack;
    } cases[] = {
        {FENNEL_COMPRESS_ZSTD, 1000, 1000, "zstd -dcq"},
        {FENNEL_COMPRESS_ZSTD, 1 << 20, 300000, "zstd -dcq"},
        {FENNEL_COMPRESS_ZLIB, 1000, 1000, "gzip -dc"},
        {FENNEL_COMPRESS_ZLIB, 1 << 20, 65280, "gzip -dc"},  // BGZF's blocks hold at most 65280 bytes
    };
    for (const Case &c : cases) {
        std::string path = dir / ("f" + std::to_string(c.method) + "-" + std::to_string(c.frame));
        SCOPED_TRACE(path);
        iow_t *w = fennel_wcreate_framed(path.c_str(), c.method, 9, 0, c.frame);
        ASSERT_NE(w, nullptr) << fennel_strerror();
        // writes of every size, across frames
        for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 + 1) {
            // n runs 1, 4, 13, 40 and so on, so some writes fit inside a frame and later ones span
            // many; the last is clipped to what is left.
            size_t len = std::min(n, data.size() - at);
            ASSERT_EQ(fennel_wwrite(w, data.data() + at, (int64_t)len), (int64_t)len);
        }
        // The writer has to be closed before the tools run, since the file is complete only then.
        ASSERT_EQ(fennel_wdestroy(w), 0);
        ASSERT_EQ(shell(std::string(c.unpack) + " < '" + path + "' > '" + path + ".out'"), 0);
        EXPECT_TRUE(read_file(path + ".out") == data);
        EXPECT_TRUE(read_path(path).data == data);

        std::vector<fennel_frame_t> frames = frames_of(path);
        // Rounds up to count a short last frame: 300000 bytes at 65280 each make 5 frames, at 1000
        // each exactly 300. The empty block that ends a BGZF file is therefore not listed.
        ASSERT_EQ((int64_t)frames.size(), ((int64_t)data.size() + c.each - 1) / c.each);
        for (size_t i = 0; i < frames.size(); i++) {
            EXPECT_EQ(frames[i].decompressed, (int64_t)i * c.each);
            if (i > 0) {
                EXPECT_GT(frames[i].compressed, frames[i - 1].compressed);
            }
        }
        // First, middle and last frame; with a single frame all three are index 0. The size check
        // above has already ruled out an empty list, for which the last index would wrap around.
        for (size_t i : {(size_t)0, frames.size() / 2, frames.size() - 1}) {
            Bytes tail(data.begin() + frames[i].decompressed, data.end());
            EXPECT_TRUE(read_from(path, frames[i].compressed) == tail) << "frame " << i;
        }
        if (c.method == FENNEL_COMPRESS_ZLIB) {
            // every block says its size, and the standard empty block ends the file
            Bytes file = read_file(path);
            static const Bytes eof = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0,
                                      0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            ASSERT_GE(file.size(), eof.size());
            EXPECT_TRUE(Bytes(file.end() - 28, file.end()) == eof);
            for (const fennel_frame_t &f : frames) {
                const uint8_t *h = file.data() + f.compressed;
                // Bit 4 of the flags byte announces a gzip extra field. It follows the 10-byte
                // header and its own 2-byte length, which puts the subfield's name at bytes 12 and
                // 13.
                EXPECT_EQ(h[3] & 4, 4);
                EXPECT_EQ(h[12], 'B');
                EXPECT_EQ(h[13], 'C');
            }
        }
    }
}

// zstd frames made from a pipe do not record their size: they are counted.
TEST(Frames, ZstdFramesWithoutTheirSizeAreCounted) {
    ScratchDir dir;
    Bytes a = sample_data(70000, 1), b = sample_data(50000, 2);
    write_file(dir / "a", a);
    write_file(dir / "b", b);
    std::string path = dir / "ab.zst";
    // The parentheses send both outputs to one file, giving two frames back to back. Each zstd
    // reads standard input.
    ASSERT_EQ(shell("(zstd -qc < '" + (dir / "a") + "'; zstd -qc < '" + (dir / "b") + "') > '" + path + "'"), 0);
    std::vector<fennel_frame_t> frames = frames_of(path);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].decompressed, 0);
    EXPECT_EQ(frames[1].decompressed, (int64_t)a.size());
    EXPECT_TRUE(read_from(path, frames[1].compressed) == b);
}

TEST(Frames, FilesWithoutIndependentFramesListNone) {
    ScratchDir dir;
    Bytes data = sample_data(200000, 3);
    write_file(dir / "plain", data);
    ASSERT_TRUE(write_path(dir / "gz", FENNEL_COMPRESS_ZLIB, 6, data));     // one member, no block sizes
    ASSERT_TRUE(write_path(dir / "bz2", FENNEL_COMPRESS_BZ2, 6, data));
    ASSERT_TRUE(write_path(dir / "cut.zst", FENNEL_COMPRESS_ZSTD, 6, data));
    Bytes cut = read_file(dir / "cut.zst");
    // Losing its last 10 bytes leaves the only frame incomplete, and the listing must then be
    // empty rather than partial.
    cut.resize(cut.size() - 10);
    write_file(dir / "cut.zst", cut);
    for (const char *name : {"plain", "gz", "bz2", "cut.zst"}) {
        int64_t n = -5;
        frames_of(dir / name, &n);
        EXPECT_EQ(n, 0) << name;
    }
    int64_t n = 0;
    frames_of(dir / "missing", &n);
    // A file that cannot be opened is told apart from one that has no frames, which gives 0.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(fennel_file_method((dir / "gz").c_str()), FENNEL_COMPRESS_ZLIB);
    EXPECT_EQ(fennel_file_method((dir / "plain").c_str()), FENNEL_COMPRESS_NONE);
    // a plain file is read from any byte
    EXPECT_TRUE(read_from(dir / "plain", 12345) == Bytes(data.begin() + 12345, data.end()));
}

TEST(Frames, FramedWriterRefusesOtherMethodsAndBadSizes) {
    ScratchDir dir;
    struct Case {
        int method;
        int64_t frame;
    } cases[] = {{FENNEL_COMPRESS_BZ2, 1000}, {FENNEL_COMPRESS_NONE, 1000}, {FENNEL_COMPRESS_ZSTD, 0},
                 {FENNEL_COMPRESS_ZLIB, -1}};
    for (const Case &c : cases) {
        // Cleared on each turn so that EINVAL cannot be left over from the case before.
        errno = 0;
        EXPECT_EQ(fennel_wcreate_framed((dir / "x").c_str(), c.method, 6, 0, c.frame), nullptr);
        EXPECT_EQ(errno, EINVAL);
        // The arguments must be refused before the output is created, so a bad call leaves no
        // empty file behind.
        EXPECT_FALSE(fs::exists(dir / "x"));
    }
}

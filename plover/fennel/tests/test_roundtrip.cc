// Round trips through every writer and reader, the system tools reading what
// we write and we reading what they write, concatenated streams, truncation
// at every interesting point, peek, tell and seek.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "fennel_test_util.h"

using namespace fennel_test;

namespace {

// Checks the fennel writers and readers by writing sample data to a scratch folder, reading it
// back and comparing bytes. The table returned by methods() drives most of the loops: its entries
// pair a fennel method with the first bytes its files must have and with the system commands that
// unpack and pack the same format. The tests then go from plain round trips through peek and seek,
// exchange with the system tools and cut files, to the writer's refusals and failures. Each test
// has its own ScratchDir, and the loops reuse one path, so a case overwrites the file of the case
// before it.
struct Method {
    const char *name;     // for fennel_lookup_compression_type
    int type;
    Bytes magic;          // first bytes of what the writer makes
    const char *unpack;   // system tool writing the decompressed file to stdout
    const char *pack;     // system tool compressing stdin to stdout
};

// Built on the first call and shared as const after that, so a test that needs an extra entry
// takes a copy. The lzma entry is paired with the xz tool, so its files are in the xz container.
const std::vector<Method> &methods() {
    static const std::vector<Method> m = {
        {"gzip", FENNEL_COMPRESS_ZLIB, {0x1f, 0x8b}, "gzip -dc", "gzip -c"},
        {"bzip2", FENNEL_COMPRESS_BZ2, {'B', 'Z', 'h'}, "bzip2 -dc", "bzip2 -c"},
        {"lzo", FENNEL_COMPRESS_LZO, {0x89, 'L', 'Z', 'O', 0, 0x0d, 0x0a, 0x1a, 0x0a}, "lzop -dc", "lzop -c"},
        {"lzma", FENNEL_COMPRESS_LZMA, {0xfd, '7', 'z', 'X', 'Z', 0}, "xz -dc", "xz -c"},
        {"zstd", FENNEL_COMPRESS_ZSTD, {0x28, 0xb5, 0x2f, 0xfd}, "zstd -dcq", "zstd -qc"},
        {"lz4", FENNEL_COMPRESS_LZ4, {0x04, 0x22, 0x4d, 0x18}, "lz4 -dcq", "lz4 -qc"},
    };
    return m;
}

// The size test comes first because std::equal walks the whole prefix and would run past the end
// of a shorter b. An empty prefix matches anything.
bool starts_with(const Bytes &b, const Bytes &prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

// Takes its arguments in the other order from starts_with: the shorter one first. An empty part
// and a part equal to the whole both pass, so a read that failed before giving any data still
// counts as a true start.
bool is_prefix_of(const Bytes &part, const Bytes &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

TEST(Lookup, KnowsEveryMethodByName) {
    const std::vector<std::pair<const char *, int>> names = {
        {"gzip", FENNEL_COMPRESS_ZLIB}, {"bzip2", FENNEL_COMPRESS_BZ2}, {"lzo", FENNEL_COMPRESS_LZO},
        {"lzma", FENNEL_COMPRESS_LZMA}, {"zstd", FENNEL_COMPRESS_ZSTD}, {"lz4", FENNEL_COMPRESS_LZ4},
        {"none", FENNEL_COMPRESS_NONE},
    };
    for (auto &[name, type] : names) {
        const fennel_compression_type *t = fennel_lookup_compression_type(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->compress_type, type) << name;
        EXPECT_STREQ(t->name, name);
    }
    // Names match exactly: no folding of case and no trimming of the trailing space. The xz tool's
    // name and the zlib constant's name are not accepted as other spellings of lzma and gzip.
    for (const char *bad : {"", "GZIP", "xz", "zlib", "gzip "})
        EXPECT_EQ(fennel_lookup_compression_type(bad), nullptr) << bad;
    EXPECT_EQ(fennel_lookup_compression_type(nullptr), nullptr);
    size_t n = 0;
    // The table ends at the entry whose name is null. Comparing the count with the list above
    // makes this test fail when a method is added to the library but not here.
    for (const fennel_compression_type *t = fennel_compression_types; t->name; t++) n++;
    EXPECT_EQ(n, names.size());
}

TEST(RoundTrip, EveryMethodAndLevel) {
    ScratchDir dir;
    const Bytes big = sample_data(700 * 1024);
    const std::vector<Bytes> inputs = {Bytes(), Bytes{0x42}, big};
    std::vector<Method> all = methods();
    // Added to a copy, because the tests that run system commands loop over methods() itself and
    // there is no command to run for plain files. Its empty magic turns off the check on the first
    // bytes.
    all.push_back({"none", FENNEL_COMPRESS_NONE, {}, "", ""});
    for (const Method &m : all) {
        for (int level : {0, 1, 5, 9}) {
            for (const Bytes &data : inputs) {
                SCOPED_TRACE(std::string(m.name) + " level " + std::to_string(level) + " size " +
                             std::to_string(data.size()));
                std::string path = dir / "out";
                // small writes for small inputs: the writers must gather them
                ASSERT_TRUE(write_path(path, m.type, level, data, data.size() < 10 ? 1 : 99991))
                    << fennel_strerror();
                Bytes file = read_file(path);
                if (!m.magic.empty()) {
                    // Holds for the empty input too: a compressed file of no data still has to
                    // begin with its magic, or the reader could not tell the method.
                    EXPECT_TRUE(starts_with(file, m.magic));
                }
                ReadResult r = read_path(path);
                EXPECT_EQ(r.last, 0) << r.message;
                EXPECT_TRUE(r.data == data);
            }
        }
    }
}

TEST(RoundTrip, MethodIsToldByMagicNotName) {
    ScratchDir dir;
    Bytes data = sample_data(5000);
    ASSERT_TRUE(write_path(dir / "looks_plain.txt", FENNEL_COMPRESS_ZLIB, 6, data));
    EXPECT_TRUE(read_path(dir / "looks_plain.txt").data == data);
    write_file(dir / "looks_gzipped.gz", data);
    EXPECT_TRUE(read_path(dir / "looks_gzipped.gz").data == data);
    // too short to hold any magic: read as it is
    write_file(dir / "one", Bytes{0x1f});
    // 0x1f is the first of gzip's two magic bytes, so a detector that accepted a partial match
    // would take this file for gzip.
    EXPECT_TRUE(read_path(dir / "one").data == Bytes{0x1f});
}

// Every read size, with a peek before each read, gives the same bytes as the
// data, and tell follows.
TEST(RoundTrip, ReadSizesPeekAndTell) {
    ScratchDir dir;
    const Bytes data = sample_data(1300 * 1024, 7);
    std::vector<Method> all = methods();
    all.push_back({"none", FENNEL_COMPRESS_NONE, {}, "", ""});
    // One pass over these sizes covers the whole file. The first five reads take 374110 of the
    // 1331200 bytes, the sixth asks for 1048576 and gets the last 957090, and the seventh finds
    // the end.
    const size_t sizes[] = {1, 13, 4096, 70000, 300000, 1 << 20};
    for (const Method &m : all) {
        SCOPED_TRACE(m.name);
        std::string path = dir / "f";
        ASSERT_TRUE(write_path(path, m.type, 1, data));
        io_t *io = fennel_create(path.c_str());
        ASSERT_NE(io, nullptr);
        Bytes got, peeked(64), buf(1 << 20);
        size_t turn = 0;
        for (;;) {
            size_t want = sizes[turn++ % std::size(sizes)];
            int64_t p = fennel_peek(io, peeked.data(), 20);
            ASSERT_GE(p, 0) << fennel_strerror();
            int64_t n = fennel_read(io, buf.data(), (int64_t)want);
            ASSERT_GE(n, 0) << fennel_strerror();
            if (n == 0) {
                // Peek ran just before this read at the same position, so it must have seen the
                // end as well.
                EXPECT_EQ(p, 0);
                break;
            }
            // a full read gives all it was asked for unless the data ends
            if ((size_t)n < want) {
                EXPECT_EQ(got.size() + n, data.size());
            }
            // A peek is cut short only by the end of the data, not by what happens to be buffered.
            // Here got does not yet hold the current read, so the difference is what was left when
            // the peek ran.
            ASSERT_EQ(p, std::min<int64_t>(20, (int64_t)(data.size() - got.size())));
            // Compares only the bytes both calls returned: with a read of 1 after a peek of 20,
            // one byte is checked.
            EXPECT_EQ(0, std::memcmp(peeked.data(), buf.data(), (size_t)std::min<int64_t>(p, n)));
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            EXPECT_EQ(fennel_tell(io), (int64_t)got.size());
        }
        EXPECT_TRUE(got == data);
        // the end stays the end
        EXPECT_EQ(fennel_read(io, buf.data(), 10), 0);
        fennel_destroy(io);
    }
}

TEST(RoundTrip, PeekLargerThanTheBuffer) {
    ScratchDir dir;
    const Bytes data = sample_data(3 << 20, 3);
    ASSERT_TRUE(write_path(dir / "f.gz", FENNEL_COMPRESS_ZLIB, 1, data));
    io_t *io = fennel_create((dir / "f.gz").c_str());
    ASSERT_NE(io, nullptr);
    Bytes buf(data.size() + 10);
    Bytes one(7);
    ASSERT_EQ(fennel_read(io, one.data(), 7), 7);
    // Asks for 3145738 bytes when 3145721 are left after the first 7, so the peek has to gather
    // the whole rest of the file and then stop at the end without an error.
    ASSERT_EQ(fennel_peek(io, buf.data(), (int64_t)buf.size()), (int64_t)data.size() - 7);
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 7, data.size() - 7));
    ReadResult rest = read_all(io);
    // The peek consumed nothing: the same 3145721 bytes are still there to read.
    EXPECT_EQ(rest.data.size(), data.size() - 7);
    fennel_destroy(io);
}

TEST(Seek, PlainAndCompressed) {
    ScratchDir dir;
    const Bytes data = sample_data(2500 * 1024, 11);
    for (int type : {FENNEL_COMPRESS_NONE, FENNEL_COMPRESS_ZLIB, FENNEL_COMPRESS_ZSTD, FENNEL_COMPRESS_LZO}) {
        SCOPED_TRACE(type);
        std::string path = dir / "f";
        ASSERT_TRUE(write_path(path, type, 1, data));
        io_t *io = fennel_create(path.c_str());
        ASSERT_NE(io, nullptr);
        Bytes buf(100);
        // Reads 100 bytes, so the position ends up at + 100. The relative seeks below count on
        // that.
        auto check_at = [&](int64_t at) {
            ASSERT_EQ(fennel_tell(io), at);
            ASSERT_EQ(fennel_read(io, buf.data(), 100), 100);
            EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + at, 100));
        };
        // forward beyond the buffers, back to the start, within the buffer, relative
        for (int64_t at : {int64_t(2000000), int64_t(5), int64_t(1500000), int64_t(1499000)}) {
            ASSERT_EQ(fennel_seek(io, at, SEEK_SET), at) << fennel_strerror();
            check_at(at);
        }
        // The last check began at 1499000 and left the position at 1499100, so 50 back is 1499050.
        // The check after it ends at 1499150, and 1000 further on is 1500150.
        ASSERT_EQ(fennel_seek(io, -50, SEEK_CUR), 1499050);
        check_at(1499050);
        ASSERT_EQ(fennel_seek(io, 1000, SEEK_CUR), 1500150);
        check_at(1500150);
        // A refused seek must leave the reader usable, since the same io goes on to seek and read
        // below.
        EXPECT_LT(fennel_seek(io, -1, SEEK_SET), 0);
        if (type == FENNEL_COMPRESS_NONE) {
            EXPECT_EQ(fennel_seek(io, -100, SEEK_END), (int64_t)data.size() - 100);
            check_at((int64_t)data.size() - 100);
        } else {
            EXPECT_LT(fennel_seek(io, -100, SEEK_END), 0);
            // past the end of a compressed stream: stops at the end
            EXPECT_EQ(fennel_seek(io, (int64_t)data.size() + 500, SEEK_SET), (int64_t)data.size());
            EXPECT_EQ(fennel_read(io, buf.data(), 100), 0);
            // Reaching the end is not final for a seekable file: going back to 0 has to start
            // decompression again from the first byte.
            ASSERT_EQ(fennel_seek(io, 0, SEEK_SET), 0);
            check_at(0);
        }
        fennel_destroy(io);
    }
}

TEST(Interop, SystemToolsReadWhatWeWrite) {
    ScratchDir dir;
    const Bytes data = sample_data(600 * 1024, 5);
    for (const Method &m : methods()) {
        for (int level : {0, 6, 9}) {
            for (const Bytes &d : {Bytes(), data}) {
                SCOPED_TRACE(std::string(m.name) + " level " + std::to_string(level) + " size " +
                             std::to_string(d.size()));
                std::string in = dir / "ours", out = dir / "theirs";
                ASSERT_TRUE(write_path(in, m.type, level, d));
                // Input and output go through redirection, so the tool has to judge the file by
                // its content; "ours" has no suffix, which gzip given a file name would refuse.
                ASSERT_EQ(shell(std::string(m.unpack) + " < '" + in + "' > '" + out + "'"), 0);
                EXPECT_TRUE(read_file(out) == d);
            }
        }
    }
}

TEST(Interop, WeReadWhatSystemToolsWrite) {
    ScratchDir dir;
    const Bytes data = sample_data(600 * 1024, 9);
    write_file(dir / "plain", data);
    for (const Method &m : methods()) {
        for (const char *opts : {"-1", "-9"}) {
            SCOPED_TRACE(std::string(m.pack) + " " + opts);
            std::string out = dir / "packed";
            ASSERT_EQ(shell(std::string(m.pack) + " " + opts + " < '" + (dir / "plain") + "' > '" + out + "'"), 0);
            ReadResult r = read_path(out);
            EXPECT_EQ(r.last, 0) << r.message;
            EXPECT_TRUE(r.data == data);
        }
    }
    // lzop given a file name records the name and mode in its header
    ASSERT_EQ(shell("cd '" + dir.path().string() + "' && lzop -q -o named.lzo plain"), 0);
    EXPECT_TRUE(read_path(dir / "named.lzo").data == data);
}

// Members, streams or frames written one after another read as one stream.
TEST(Interop, ConcatenatedStreamsReadThrough) {
    ScratchDir dir;
    const Bytes a = sample_data(300 * 1024, 21), b = sample_data(1000, 22);
    write_file(dir / "a", a);
    write_file(dir / "b", b);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        std::string cat = dir / "cat";
        // The second command appends with >> and runs only if the first succeeded, so a failure of
        // either shows in the exit status.
        ASSERT_EQ(shell(std::string(m.pack) + " < '" + (dir / "a") + "' > '" + cat + "' && " + m.pack + " < '" +
                        (dir / "b") + "' >> '" + cat + "'"),
                  0);
        // The first part is 307200 bytes, exactly 75 reads of 4096, so the join falls between two
        // reads. A reader that returned 0 there would look finished and lose the 1000 bytes that
        // follow.
        ReadResult r = read_path(cat, 4096);
        EXPECT_EQ(r.last, 0) << r.message;
        EXPECT_TRUE(r.data == ab);
    }
}

// A compressed file cut anywhere after its magic is an error, never a clean
// end, and what was read before the error is the true start of the data.
TEST(Truncation, EveryCutIsAnError) {
    ScratchDir dir;
    const Bytes data = sample_data(600 * 1024, 13);
    for (const Method &m : methods()) {
        std::string path = dir / "whole";
        ASSERT_TRUE(write_path(path, m.type, 1, data));
        Bytes whole = read_file(path);
        std::set<size_t> cuts;
        // bzip2 is told by "BZh" and the level digit
        size_t first = m.type == FENNEL_COMPRESS_BZ2 ? 4 : m.magic.size();
        for (size_t c = first; c < first + 40; c++) cuts.insert(c);
        // These land in the checksums and end marks. Gzip's trailer is 8 bytes, so cutting 8
        // removes just the trailer and cutting 9 also takes the last byte of the compressed data.
        for (size_t back : {1, 2, 3, 4, 5, 8, 9, 12, 16}) cuts.insert(whole.size() - back);
        for (size_t part : {2, 3, 5}) cuts.insert(whole.size() / part);
        for (size_t c : cuts) {
            SCOPED_TRACE(std::string(m.name) + " cut at " + std::to_string(c) + " of " + std::to_string(whole.size()));
            std::string cut = dir / "cut";
            write_file(cut, Bytes(whole.begin(), whole.begin() + (long)c));
            ReadResult r = read_path(cut, 65536);
            EXPECT_LT(r.last, 0);
            EXPECT_FALSE(r.message.empty());
            EXPECT_TRUE(is_prefix_of(r.data, data));
        }
    }
}

TEST(Truncation, FailureSticksAndCarriesAMessage) {
    ScratchDir dir;
    const Bytes data = sample_data(100 * 1024, 17);
    std::string path = dir / "f.gz";
    ASSERT_TRUE(write_path(path, FENNEL_COMPRESS_ZLIB, 6, data));
    Bytes whole = read_file(path);
    // Leaves 5 of the 8 trailer bytes: all the data can be decompressed, but its checksum and
    // length cannot be fully read.
    write_file(path, Bytes(whole.begin(), whole.end() - 3));
    io_t *io = fennel_create(path.c_str());
    ASSERT_NE(io, nullptr);
    ReadResult r = read_all(io);
    EXPECT_EQ(r.data, data);  // all the data, but the trailer is missing
    EXPECT_EQ(r.last, -1);
    EXPECT_EQ(r.message, "gzip: unexpected end of file");
    Bytes buf(10);
    // A second read after the failure must repeat the error and its message; returning 0 would let
    // a caller that retries take the cut file for a complete one.
    EXPECT_EQ(fennel_read(io, buf.data(), 10), -1);
    EXPECT_STREQ(fennel_strerror(), "gzip: unexpected end of file");
    fennel_destroy(io);
}

TEST(Writer, RefusesBadArgumentsBeforeCreatingAnything) {
    ScratchDir dir;
    std::string path = dir / "never";
    struct Case {
        int type, level;
    };
    // The level is checked even for the plain method, which has no use for it, and the type must
    // be a known method.
    for (Case c : {Case{FENNEL_COMPRESS_ZLIB, -1}, Case{FENNEL_COMPRESS_ZLIB, 10}, Case{FENNEL_COMPRESS_NONE, 99},
                   Case{42, 1}, Case{-1, 1}, Case{FENNEL_COMPRESS_MASK, 1}}) {
        // Cleared on each turn so that EINVAL left by the case before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(fennel_wcreate(path.c_str(), c.type, c.level, 0), nullptr) << c.type << " " << c.level;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(Writer, FailuresAreReported) {
    ScratchDir dir;
    // the file cannot be created
    errno = 0;
    std::string missing = dir / "no/such/dir/f";
    EXPECT_EQ(fennel_wcreate(missing.c_str(), FENNEL_COMPRESS_ZLIB, 1, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(std::string(fennel_strerror()).find(missing), std::string::npos);
    // extra open flags are honoured
    write_file(dir / "exists", Bytes{1});
    errno = 0;
    EXPECT_EQ(fennel_wcreate((dir / "exists").c_str(), FENNEL_COMPRESS_NONE, 0, O_EXCL), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // a full device: every method says so by the time it is destroyed
    const Bytes data = sample_data(3 << 20, 2);
    // Steps through the constants as plain integers, so a method numbered outside this range would
    // not be tried.
    for (int type = FENNEL_COMPRESS_NONE; type <= FENNEL_COMPRESS_LZ4; type++) {
        SCOPED_TRACE(type);
        iow_t *w = fennel_wcreate("/dev/full", type, 1, 0);
        ASSERT_NE(w, nullptr);
        // /dev/full opens normally and fails writes with ENOSPC. Buffering decides which call
        // first meets that, so the three results are joined. The |= does not short-circuit, so the
        // writer is destroyed even when a write has already failed.
        bool failed = fennel_wwrite(w, data.data(), (int64_t)data.size()) < 0;
        failed |= fennel_wwrite(w, data.data(), 10) < 0;
        failed |= fennel_wdestroy(w) < 0;
        EXPECT_TRUE(failed);
        EXPECT_NE(std::string(fennel_strerror()).find("No space left on device"), std::string::npos)
            << fennel_strerror();
    }
}

TEST(Writer, AppendKeepsWhatIsThere) {
    ScratchDir dir;
    std::string path = dir / "f.gz";
    Bytes a = sample_data(1000, 1), b = sample_data(2000, 2);
    ASSERT_TRUE(write_path(path, FENNEL_COMPRESS_ZLIB, 6, a));
    // The second writer adds a complete gzip stream of its own after the first, and the reader
    // runs through both: 1000 bytes, then 2000.
    iow_t *w = fennel_wcreate(path.c_str(), FENNEL_COMPRESS_ZLIB, 6, O_APPEND);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(fennel_wwrite(w, b.data(), (int64_t)b.size()), (int64_t)b.size());
    ASSERT_EQ(fennel_wdestroy(w), 0);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_TRUE(read_path(path).data == ab);
}

// "-" writes to standard output, which is flushed but stays open.
TEST(Writer, DashIsStandardOutput) {
    ScratchDir dir;
    std::string path = dir / "stdout.zst";
    const Bytes data = sample_data(200000, 4);
    // Descriptor 1 is redirected in a child process, so the test program keeps its own standard
    // output.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
        iow_t *w = fennel_wcreate("-", FENNEL_COMPRESS_ZSTD, 3, 0);
        // Each exit code names the step that failed. The child leaves by _exit because a normal
        // exit would flush stdio buffers copied from the parent into descriptor 1, which is now
        // the compressed file.
        if (!w || fennel_wwrite(w, data.data(), (int64_t)data.size()) != (int64_t)data.size()) _exit(2);
        if (fennel_wdestroy(w) != 0) _exit(3);
        // F_GETFD fails on a closed descriptor, so this shows that destroying the writer left
        // standard output open.
        if (fcntl(1, F_GETFD) < 0) _exit(4);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_path(path).data == data);
}

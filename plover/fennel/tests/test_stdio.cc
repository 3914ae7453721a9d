// The plain-file source "stdio" and the reader stack's edges: standard input,
// missing files, one read(2) per read, positions, errors passed through, and
// direct I/O that never shows the caller an alignment error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "fennel_test_util.h"

using namespace fennel_test;

namespace {

// The descriptor the next open would get.
int next_fd() {
    int fd = dup(2);
    close(fd);
    return fd;
}

// Puts the read end of a pipe holding data on descriptor 0 for the scope.
class StdinFrom {
public:
    explicit StdinFrom(const Bytes &data) {
        saved_ = dup(0);
        int p[2];
        if (pipe(p) != 0) std::abort();
        // the tests keep their data below a pipe's capacity
        if (write(p[1], data.data(), data.size()) != (ssize_t)data.size()) std::abort();
        close(p[1]);
        dup2(p[0], 0);
        close(p[0]);
    }
    ~StdinFrom() {
        dup2(saved_, 0);
        close(saved_);
    }

private:
    int saved_;
};

class InDir {
public:
    explicit InDir(const fs::path &p) : saved_(fs::current_path()) { fs::current_path(p); }
    ~InDir() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

}  // namespace

// A file named "-" in the current folder must not be what "-" reads.
TEST(Stdio, DashReadsStandardInputWithoutOpening) {
    ScratchDir dir;
    InDir here(dir.path());
    write_file("-", bytes_of("the file named dash"));
    {
        StdinFrom in(bytes_of("from the pipe"));
        int free_fd = next_fd();
        io_t *io = stdio_open("-");
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(next_fd(), free_fd);  // nothing was opened
        EXPECT_EQ(static_cast<stdio_t *>(io->data)->fd, 0);
        EXPECT_STREQ(io->source->name, "stdio");
        EXPECT_EQ(io->source->peek, nullptr);
        char buf[64];
        ASSERT_EQ(stdio_read(io, buf, sizeof buf), 13);
        EXPECT_EQ(std::string(buf, 13), "from the pipe");
        stdio_close(io);
        // closing the reader closed descriptor 0
        EXPECT_EQ(fcntl(0, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
    }
    {
        // the whole stack over standard input, compression detected
        ScratchDir tmp;
        Bytes data = sample_data(20000, 3);
        ASSERT_TRUE(write_path(tmp / "x.gz", FENNEL_COMPRESS_ZLIB, 9, data));
        Bytes packed = read_file(tmp / "x.gz");
        ASSERT_LT(packed.size(), 60000u);
        StdinFrom in(packed);
        io_t *io = fennel_create("-");
        ASSERT_NE(io, nullptr);
        ReadResult r = read_all(io, 1000);
        EXPECT_EQ(r.last, 0) << r.message;
        EXPECT_TRUE(r.data == data);
        fennel_destroy(io);
        EXPECT_EQ(fcntl(0, F_GETFD), -1);
    }
}

TEST(Stdio, MissingFileYieldsNullAndKeepsNothing) {
    int free_fd = next_fd();
    errno = 0;
    EXPECT_EQ(stdio_open("no-such-file-here"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(fennel_create("no-such-file-here"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(std::string(fennel_strerror()), "no-such-file-here: No such file or directory");
    EXPECT_EQ(next_fd(), free_fd);
}

// stdio_read is one read(2): on a message socket it returns one message.
TEST(Stdio, ReadIsOneSystemRead) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "abc", 3), 3);
    ASSERT_EQ(write(sv[1], "defg", 4), 4);
    close(sv[1]);
    int saved = dup(0);
    dup2(sv[0], 0);
    close(sv[0]);
    io_t *io = stdio_open("-");
    ASSERT_NE(io, nullptr);
    char buf[100];
    EXPECT_EQ(stdio_read(io, buf, sizeof buf), 3);
    EXPECT_EQ(stdio_read(io, buf, sizeof buf), 4);
    EXPECT_EQ(stdio_read(io, buf, sizeof buf), 0);
    stdio_close(io);
    dup2(saved, 0);
    close(saved);
}

TEST(Stdio, TellAndSeekAreTheDescriptorsOffset) {
    ScratchDir dir;
    Bytes data = sample_data(5000, 8);
    write_file(dir / "f", data);
    io_t *io = stdio_open((dir / "f").c_str());
    ASSERT_NE(io, nullptr);
    uint8_t buf[10];
    ASSERT_EQ(stdio_read(io, buf, 10), 10);
    EXPECT_EQ(stdio_tell(io), 10);
    EXPECT_EQ(stdio_seek(io, 100, SEEK_SET), 100);
    EXPECT_EQ(stdio_seek(io, -5, SEEK_CUR), 95);
    ASSERT_EQ(stdio_read(io, buf, 10), 10);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 95, 10));
    EXPECT_EQ(stdio_seek(io, -1, SEEK_END), 4999);
    EXPECT_EQ(stdio_read(io, buf, 10), 1);
    EXPECT_EQ(stdio_read(io, buf, 10), 0);
    EXPECT_LT(stdio_seek(io, -10, SEEK_SET), 0);
    EXPECT_EQ(errno, EINVAL);
    stdio_close(io);
}

TEST(Stdio, ReadErrorsComeBackUnchanged) {
    ScratchDir dir;
    io_t *io = stdio_open(dir.path().c_str());  // a folder opens, but cannot be read
    ASSERT_NE(io, nullptr);
    char buf[10];
    errno = 0;
    EXPECT_EQ(stdio_read(io, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EISDIR);
    stdio_close(io);
    // the full stack cannot even peek, so it gives no reader at all
    errno = 0;
    EXPECT_EQ(fennel_create(dir.path().c_str()), nullptr);
    EXPECT_EQ(errno, EISDIR);
}

TEST(Stdio, PeekNeedsABufferedLayer) {
    ScratchDir dir;
    write_file(dir / "f", bytes_of("abc"));
    io_t *io = stdio_open((dir / "f").c_str());
    ASSERT_NE(io, nullptr);
    char buf[4];
    EXPECT_EQ(fennel_peek(io, buf, 3), -1);
    // fennel_read on a bare source still reads everything asked for
    EXPECT_EQ(fennel_read(io, buf, 4), 3);
    fennel_destroy(io);
}

// With force_directio_read the descriptor is opened O_DIRECT (where the file
// system allows it); unaligned buffers, lengths and offsets still just work.
TEST(DirectIo, CallersNeverSeeAlignmentErrors) {
    ScratchDir dir;
    const Bytes data = sample_data((1 << 20) * 3 + 123, 12);
    write_file(dir / "plain", data);
    ASSERT_TRUE(write_path(dir / "packed", FENNEL_COMPRESS_ZLIB, 1, data));
    force_directio_read = 1;

    io_t *raw = stdio_open((dir / "plain").c_str());
    ASSERT_NE(raw, nullptr);
    int fl = fcntl(static_cast<stdio_t *>(raw->data)->fd, F_GETFL);
    if (!(fl & O_DIRECT)) std::printf("note: this file system refuses O_DIRECT; testing the fallback open\n");
    std::vector<uint8_t> buf(10000);
    int64_t n = stdio_read(raw, buf.data() + 1, 777);  // odd address, odd length
    EXPECT_EQ(n, 777) << std::strerror(errno);
    EXPECT_EQ(0, std::memcmp(buf.data() + 1, data.data(), 777));
    stdio_close(raw);

    for (const char *name : {"plain", "packed"}) {
        SCOPED_TRACE(name);
        io_t *io = fennel_create((dir / name).c_str());
        ASSERT_NE(io, nullptr) << fennel_strerror();
        Bytes got;
        std::vector<uint8_t> big((1 << 20) + 8);
        size_t sizes[] = {16, 1500, (1 << 20) + 3, 200001};
        for (size_t turn = 0;; turn++) {
            size_t want = sizes[turn % 4];
            int64_t r = fennel_read(io, big.data() + 3, (int64_t)std::min(want, big.size() - 3));
            ASSERT_GE(r, 0) << fennel_strerror();
            if (r == 0) break;
            got.insert(got.end(), big.begin() + 3, big.begin() + 3 + r);
        }
        EXPECT_TRUE(got == data);
        ASSERT_EQ(fennel_seek(io, 4097, SEEK_SET), 4097);
        ASSERT_EQ(fennel_read(io, big.data() + 1, 100), 100);
        EXPECT_EQ(0, std::memcmp(big.data() + 1, data.data() + 4097, 100));
        fennel_destroy(io);
    }
    force_directio_read = 0;
}

// Readers opened after others closed read into the buffers those left: each
// still reads its own file's bytes, whatever was read through the buffer
// before, whether it grew, and however many were open at once.
TEST(Buffers, ReopenedReadersReadOnlyTheirOwnBytes) {
    ScratchDir dir;
    struct Case {
        const char *name;
        size_t size;
        uint32_t seed;
        size_t peek;    // a peek this long first (past the buffer: it grows)
        size_t chunk;   // the reads after it
    };
    const Case cases[] = {
        {"large", 3 << 20, 1, 0, 4096},
        {"grown", 3 << 20, 2, (1 << 20) + 12345, 1000},
        {"small", 100, 3, 0, 7},
        {"empty", 0, 4, 0, 4096},
        {"odd", (1 << 20) + 1, 5, 0, 65536},
        {"page", 4096, 6, 4096, 512},
    };
    std::vector<Bytes> data;
    for (const Case &c : cases) {
        data.push_back(sample_data(c.size, c.seed));
        write_file(dir / c.name, data.back());
    }
    auto read_case = [&](size_t k, io_t *io) {
        const Case &c = cases[k];
        if (c.peek) {
            Bytes head(c.peek);
            const int64_t n = fennel_peek(io, head.data(), int64_t(c.peek));
            EXPECT_EQ(n, int64_t(std::min(c.peek, c.size))) << c.name;
        }
        const ReadResult r = read_all(io, c.chunk);
        EXPECT_EQ(r.last, 0) << c.name;
        EXPECT_TRUE(r.data == data[k]) << c.name;
    };
    for (int round = 0; round < 3; round++) {
        // one after another, then all open at once (more than are kept)
        for (size_t k = 0; k < std::size(cases); k++) {
            io_t *io = fennel_create((dir / cases[k].name).c_str());
            ASSERT_NE(io, nullptr);
            read_case(k, io);
            fennel_destroy(io);
        }
        std::vector<io_t *> open;
        for (size_t k = 0; k < std::size(cases); k++) {
            open.push_back(fennel_create((dir / cases[std::size(cases) - 1 - k].name).c_str()));
            ASSERT_NE(open.back(), nullptr);
        }
        for (size_t k = 0; k < open.size(); k++) read_case(std::size(cases) - 1 - k, open[k]);
        for (io_t *io : open) fennel_destroy(io);
    }
}

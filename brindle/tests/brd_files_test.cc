// File types, paths, directories, whole files, copying, time differences and
// trimming.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "brd_test_support.h"

using brd_test::DebugCapture;
using brd_test::TempDir;
using brd_test::open_descriptors;
using brd_test::read_file;
using brd_test::write_file;

namespace {

// Exercises the file, path, time and trimming helpers against the real file system. The file tests
// build their input in a temporary directory owned by the fixture and take allocated results from
// a pool that TearDown hands back. Tables of cases drive many tests, with the case printed on a
// mismatch. Several tests count open descriptors before and after the calls, or end by checking
// that the pool's total is back at zero, so leaks fail them as well as wrong results. Some change
// process-wide state, such as the umask, the current directory or the debug settings, and put it
// back for the tests that follow.
class Files : public testing::Test {
  protected:
    void TearDown() override { vaduze_destroy(mm); }
    vaduze *mm = vaduze_create();
    TempDir dir;
};

// Copies the values out as strings, so the result stays valid after the list is freed. Values must
// be terminated texts.
std::vector<std::string> texts_of(tlist *l) {
    std::vector<std::string> out;
    for (tlist_item *it = l->head; it; it = it->next) out.emplace_back((const char *)it->value);
    return out;
}

// lstat looks at the link itself, so a dangling link counts as existing and a removed link is
// noticed even when its target remains.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. The failure value
// has bits outside 07777, so it cannot equal a real mode.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

// Sets the umask for as long as it lives.
struct Umask {
    // umask returns the mask it replaces, so one call both sets the new one and saves the old. The
    // mask belongs to the whole process, which is why the destructor must restore it.
    explicit Umask(mode_t m) : saved(umask(m)) {}
    ~Umask() { umask(saved); }
    mode_t saved;
};

// An empty name in the table stands for the temporary directory itself.
TEST_F(Files, FileTypes) {
    write_file(dir / "plain", "x");
    write_file(dir / "tool", "#!/bin/sh\n");
    chmod((dir / "tool").c_str(), 0750);
    write_file(dir / "others", "x");
    // Execute permission for others alone, 0601, must be enough to count as executable.
    chmod((dir / "others").c_str(), 0601);
    mkfifo((dir / "fifo").c_str(), 0600);
    // A relative target is resolved from the directory holding the link, so this reaches the plain
    // file wherever the test runs.
    symlink("plain", (dir / "link").c_str());
    symlink("nowhere", (dir / "dangling").c_str());
    struct {
        std::string name;
        int file, fifo, isdir;
        bool exec;
    } cases[] = {
        {"plain", 1, -2, -2, false}, {"tool", 1, -2, -2, true},     {"others", 1, -2, -2, true},
        {"fifo", -2, 1, -2, false},  {"link", 1, -2, -2, false},    {"dangling", -1, -1, -1, false},
        {"missing", -1, -1, -1, false}, {"", -2, -2, 1, false},
    };
    for (auto &c : cases) {
        std::string p = c.name.empty() ? dir.path() : dir / c.name;
        EXPECT_EQ(brd_isfile(p.c_str()), c.file) << c.name;
        EXPECT_EQ(brd_isfifo(p.c_str()), c.fifo) << c.name;
        EXPECT_EQ(brd_isdir(p.c_str()), c.isdir) << c.name;
        EXPECT_EQ(brd_isexecutable(p.c_str()), c.exec) << c.name;
    }
    EXPECT_EQ(brd_isfile(nullptr), -1);
}

// In "a/b/../../..", the first two ".." remove b and a, and the third finds an empty list and
// changes nothing. Three dots are an ordinary name.
TEST_F(Files, ParsePath) {
    struct {
        const char *path;
        std::vector<std::string> parts;
    } cases[] = {
        {"a/./b/../c", {"a", "c"}},
        {"a//b/", {"a", "b"}},
        {"/usr/local/../lib", {"usr", "lib"}},
        {"../x", {"x"}},
        {"a/b/../../..", {}},
        {"", {}},
        {"/", {}},
        {"...", {"..."}},
    };
    for (auto &c : cases) {
        tlist *l = tlist_create(vaduze_free, mm);
        brd_parsepath(c.path, l, mm);
        EXPECT_EQ(texts_of(l), c.parts) << c.path;
        tlist_free(l);
    }
    // ".." also removes what the list held before
    tlist *l = tlist_create(vaduze_free, mm);
    tlist_push(l, vaduze_strdup(mm, "base"));
    brd_parsepath("../other", l, mm);
    EXPECT_EQ(texts_of(l), (std::vector<std::string>{"other"}));
    tlist_free(l);
    // Zero here covers every list in this test, including the components that ".." took out: they
    // must have gone through the list's free function.
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Files, AbsPathAndBaseName) {
    EXPECT_STREQ(brd_abspath("/x/y", mm), "/x/y");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(brd_abspath("rel/f", mm)), std::string(cwd) + "/rel/f");
    EXPECT_EQ(brd_abspath(nullptr, mm), nullptr);

    struct {
        const char *path, *base;
    } cases[] = {{"a/b/c", "c"}, {"c", "c"}, {"a/", ""}, {"/", ""}, {"/x", "x"}};
    for (auto &c : cases) EXPECT_STREQ(brd_basename(c.path), c.base) << c.path;
    const char *p = "dir/name";
    // Compares addresses, not characters: "dir/" is four characters, so the name starts at p + 4
    // and no copy is made.
    EXPECT_EQ(brd_basename(p), p + 4);  // inside the same text
}

// Builds a current directory of 25 levels, each adding 201 characters with its slash: 5025 beyond
// the temporary directory's own path. It goes down one level at a time because Linux refuses a
// single path argument of that length.
TEST_F(Files, AbsPathBeyond4096Bytes) {
    int here = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(here, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string part(200, 'd');
    for (int i = 0; i < 25; i++) {
        ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
    }
    char *abs = brd_abspath("f", mm);
    // Returns through the descriptor before checking the result, so that a failed check does not
    // leave the process inside a directory about to be removed.
    ASSERT_EQ(fchdir(here), 0);
    close(here);
    ASSERT_NE(abs, nullptr);
    std::string s(abs);
    EXPECT_GT(s.size(), 5000u);
    EXPECT_EQ(s.substr(0, dir.path().size()), dir.path());
    EXPECT_EQ(s.substr(s.size() - 2), "/f");
}

TEST_F(Files, MkdirModeCreatesParentsWithExactMode) {
    // Under this mask a plain mkdir with 0755 would give 0700, so the modes expected below show
    // that the umask was overcome, for the parents too.
    Umask narrow(077);
    std::string deep = dir / "a/b/c";
    EXPECT_EQ(brd_mkdir_mode(deep.c_str(), 0755), 0);
    for (const char *p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / p), 0755u) << p;
    EXPECT_EQ(brd_mkdir_mode(deep.c_str(), 0700), 0);  // everything exists already
    // The second call asked for 0700; directories that already exist keep their mode.
    EXPECT_EQ(mode_of(deep), 0755u);

    // relative paths are taken from the current directory
    int here = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The path is reduced to rel/y before anything is created, which is why x must not appear.
    EXPECT_EQ(brd_mkdir_mode("rel/./x/../y", 0711), 0);
    ASSERT_EQ(fchdir(here), 0);
    close(here);
    EXPECT_EQ(mode_of(dir / "rel/y"), 0711u);
    EXPECT_FALSE(exists(dir / "rel/x"));
}

TEST_F(Files, MkdirModeFailures) {
    write_file(dir / "file", "x");
    EXPECT_EQ(brd_mkdir_mode((dir / "file").c_str(), 0755), -1);
    // A file in the middle of the path gives the same -1 as one at its end, and the check after it
    // shows that the file was not replaced.
    EXPECT_EQ(brd_mkdir_mode((dir / "file/sub/deeper").c_str(), 0755), -1);
    EXPECT_EQ(brd_isfile((dir / "file").c_str()), 1);
    // proc refuses new directories, even to root
    EXPECT_EQ(brd_mkdir_mode("/proc/brindle-test-nothing/x", 0755), -2);
    EXPECT_EQ(brd_mkdir_mode(nullptr, 0755), -2);
}

// d/{f1, keep, link -> outside, sub/{f2, keep}, empty/}
void make_tree(const TempDir &dir) {
    mkdir((dir / "outside").c_str(), 0700);
    // The witness for links: if removal followed d/link, this file would disappear.
    write_file(dir / "outside/precious", "x");
    mkdir((dir / "d").c_str(), 0700);
    write_file(dir / "d/f1", "1");
    write_file(dir / "d/keep", "k");
    symlink((dir / "outside").c_str(), (dir / "d/link").c_str());
    mkdir((dir / "d/sub").c_str(), 0700);
    write_file(dir / "d/sub/f2", "2");
    write_file(dir / "d/sub/keep", "k");
    mkdir((dir / "d/empty").c_str(), 0700);
}

TEST_F(Files, RmdirRemovesATreeWithoutFollowingLinks) {
    make_tree(dir);
    int fds = open_descriptors();
    EXPECT_EQ(brd_rmdir((dir / "d").c_str(), nullptr), 1);
    EXPECT_FALSE(exists(dir / "d"));
    EXPECT_TRUE(exists(dir / "outside/precious"));
    EXPECT_EQ(open_descriptors(), fds);
    // A path that does not exist is reported as 0, not as a successful removal.
    EXPECT_EQ(brd_rmdir((dir / "d").c_str(), nullptr), 0);  // gone already
    write_file(dir / "single", "x");
    EXPECT_EQ(brd_rmdir((dir / "single").c_str(), nullptr), 1);
    EXPECT_FALSE(exists(dir / "single"));
}

TEST_F(Files, RmdirKeepsSkippedEntries) {
    make_tree(dir);
    // The result is 1 although d is still there, because only kept entries and the directories
    // that hold them remain.
    EXPECT_EQ(brd_rmdir((dir / "d").c_str(), "keep"), 1);
    EXPECT_TRUE(exists(dir / "d/keep"));
    EXPECT_TRUE(exists(dir / "d/sub/keep"));
    for (const char *gone : {"d/f1", "d/link", "d/sub/f2", "d/empty"}) EXPECT_FALSE(exists(dir / gone)) << gone;
    EXPECT_TRUE(exists(dir / "outside/precious"));

    // a skip name that never appears: everything goes
    EXPECT_EQ(brd_rmdir((dir / "d").c_str(), "absent"), 1);
    EXPECT_FALSE(exists(dir / "d"));
}

// Gives up, in this process, the capabilities that let root write, read
// and remove anywhere; it stays root, so that the folders above the test's
// stay within its reach whatever they allow.
bool drop_override_capabilities() {
    // Version 3 describes 64 capabilities as two 32-bit words, hence the array of two. Pid 0 means
    // the caller.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    // Reads the current sets first, so that only the chosen bits change when they are written
    // back.
    if (syscall(SYS_capget, &head, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // The division picks the word and the remainder the bit: CAP_FOWNER is 3, so it clears 1
        // << 3 in word 0. The permitted bit goes as well, since the kernel rejects an effective
        // capability that is not permitted.
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &head, data) == 0;
}

// brd_rmdir run without root's rights over folders (given up in a child
// process, since root may remove entries of read-only folders).
int rmdir_unprivileged(const std::string &path, const char *skip) {
    pid_t child = fork();
    if (child == 0) {
        // 99 is neither of brd_rmdir's results, so a failed setup cannot pass for a real answer.
        if (geteuid() == 0 && !drop_override_capabilities()) _exit(99);
        // Carries the result back as the exit status. _exit keeps the child from running the test
        // program's exit handlers or flushing its copied buffers.
        _exit(brd_rmdir(path.c_str(), skip));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Files, RmdirWithSkipReportsOtherFailures) {
    mkdir((dir / "ro").c_str(), 0755);
    mkdir((dir / "ro/target").c_str(), 0777);
    write_file(dir / "ro/target/f", "x");
    chmod((dir / "ro/target/f").c_str(), 0666);
    // Removing an entry needs write permission on the directory that holds it. With ro at 0555
    // target cannot go, while target at 0777 still lets f be removed. This comes after the files
    // are created, since nothing can be added to ro afterwards.
    chmod((dir / "ro").c_str(), 0555);
    // mkdir's mode was narrowed by the umask; chmod sets the full 0777.
    chmod((dir / "ro/target").c_str(), 0777);
    // target empties but cannot itself be removed, and no kept entry is the
    // reason: that is a failure, skip or not
    EXPECT_EQ(rmdir_unprivileged(dir / "ro/target", "absent"), 0);
    EXPECT_TRUE(exists(dir / "ro/target"));
    EXPECT_FALSE(exists(dir / "ro/target/f"));
    EXPECT_EQ(rmdir_unprivileged(dir / "ro/target", nullptr), 0);
    // Gives write permission back so that the temporary directory can be cleaned up without root.
    chmod((dir / "ro").c_str(), 0755);
}

TEST_F(Files, LsSortsInVersionOrder) {
    for (const char *n : {"file10", "file2", "file1", "b", "a", ".hidden"}) write_file(dir / n, "");
    mkdir((dir / "sub").c_str(), 0700);
    int fds = open_descriptors();
    tlist *l = brd_ls(dir.path().c_str(), mm);
    // Digits compare as numbers, so file2 comes before file10; plain character order would put
    // file10 first.
    EXPECT_EQ(texts_of(l), (std::vector<std::string>{".hidden", "a", "b", "file1", "file2", "file10", "sub"}));
    tlist_free(l);
    tlist *none = brd_ls((dir / "missing").c_str(), mm);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(tlist_size(none), 0u);
    tlist_free(none);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Files, ReadFileIsAlwaysTerminated) {
    int fds = open_descriptors();
    // Sizes on both sides of 4096, where a buffer filled exactly would have no room left for the
    // terminator.
    for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 70000u}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; i++) content[i] = (char)('a' + i % 26);
        write_file(dir / "f", content);
        char *text = brd_readfile((dir / "f").c_str(), mm);
        ASSERT_NE(text, nullptr) << size;
        // The content holds no zero byte, so this length comes out right only if the terminator
        // stands directly after the last byte.
        EXPECT_EQ(strlen(text), size);
        EXPECT_EQ(memcmp(text, content.data(), size), 0);
        // The pool's chunk header lies directly before the text. Its size must exceed the content
        // by at least the terminator: 4096 bytes of content need 4097.
        EXPECT_GT(((mmchunk *)text - 1)->alloc, size);
        vaduze_free(text);
    }
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Files, ReadFileFailures) {
    int fds = open_descriptors();
    EXPECT_EQ(brd_readfile((dir / "missing").c_str(), mm), nullptr);
    EXPECT_EQ(brd_readfile(dir.path().c_str(), mm), nullptr);  // reading a folder fails
    int fd = open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 100000001), 0);  // sparse: one byte over the limit
    close(fd);
    EXPECT_EQ(brd_readfile((dir / "huge").c_str(), mm), nullptr);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Files, WriteFile) {
    EXPECT_EQ(brd_writefile((dir / "out").c_str(), "hello\n"), 6);
    EXPECT_EQ(read_file(dir / "out"), "hello\n");
    EXPECT_EQ(brd_writefile((dir / "out").c_str(), "x"), 1);  // truncates
    EXPECT_EQ(read_file(dir / "out"), "x");
    {
        // Captures debug output at level 3 within this block; leaving it restores the previous
        // level and callback.
        DebugCapture cap(3);
        std::string bad = dir / "missing/out";
        EXPECT_EQ(brd_writefile(bad.c_str(), "x"), -1);
        EXPECT_EQ(cap.joined(), "brd_writefile(): fopen(" + bad + "): No such file or directory\n");
    }
    // /dev/full can be opened but refuses writes for lack of space. So short a text may sit in a
    // stdio buffer, and the error then first shows at the flush or close.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(brd_writefile("/dev/full", "no room"), -1);
    }
}

TEST_F(Files, CopyFileCodesAndDescriptors) {
    // A mask of 022 takes nothing from 0640, so the mode check on the copy does not depend on the
    // caller's umask.
    Umask plain(022);
    std::string content(20000, 'z');
    content[12345] = '\n';
    write_file(dir / "src", content);
    chmod((dir / "src").c_str(), 0640);
    mkdir((dir / "folder").c_str(), 0700);

    // a UNIX socket can be stat'ed but not opened
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock_path = dir / "sock";
    // Strictly less, so that strcpy has room for the terminator.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0);

    struct {
        std::string src, dst;
        int rc;
    } cases[] = {
        {dir / "src", dir / "copy", 0},
        {dir / "missing", dir / "copy2", -1},
        {sock_path, dir / "copy3", -2},
        {dir / "src", dir / "missing/copy", -3},
        {dir / "src", dir / "src", -3},
        {dir / "folder", dir / "copy4", -4},
    };
    // Counted with the socket already open, so it is part of the baseline. Checking after each
    // case shows that the failing paths close what they opened too.
    int fds = open_descriptors();
    for (auto &c : cases) {
        EXPECT_EQ(brd_copyfile(c.src.c_str(), c.dst.c_str()), c.rc) << c.src << " -> " << c.dst;
        EXPECT_EQ(open_descriptors(), fds) << c.src << " -> " << c.dst;
    }
    EXPECT_EQ(read_file(dir / "copy"), content);
    EXPECT_EQ(mode_of(dir / "copy"), 0640u);
    EXPECT_EQ(read_file(dir / "src"), content);  // copying onto itself destroyed nothing
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(brd_copyfile((dir / "src").c_str(), "/dev/full"), -5);
        EXPECT_EQ(open_descriptors(), fds);
    }
    // an existing destination is replaced, not appended to
    write_file(dir / "copy", std::string(50000, 'o'));
    EXPECT_EQ(brd_copyfile((dir / "src").c_str(), (dir / "copy").c_str()), 0);
    EXPECT_EQ(read_file(dir / "copy"), content);
    close(sock);
}

// The second case borrows across the second: 1000000 + 100 - 900000 = 100100. 4294.967295 seconds
// is exactly UINT32_MAX microseconds, the largest difference that fits; 4295 seconds is past it
// and is held at the maximum.
TEST(Time, DiffIsMicrosecondsWhenLaterAndSaturates) {
    struct {
        struct timeval now, then;
        uint32_t diff;
    } cases[] = {
        {{10, 500}, {10, 200}, 300},
        {{11, 100}, {10, 900000}, 100100},
        {{10, 0}, {10, 0}, 0},
        {{9, 0}, {10, 0}, 0},
        {{4294, 967295}, {0, 0}, 4294967295u},
        {{4295, 0}, {0, 0}, UINT32_MAX},
        {{100000, 0}, {0, 0}, UINT32_MAX},
    };
    for (auto &c : cases)
        EXPECT_EQ(brd_timediff(&c.now, &c.then), c.diff) << c.now.tv_sec << "." << c.now.tv_usec;
    // brd_timediff logs its operands at level 14, so a lower level would capture nothing from it.
    DebugCapture cap(14);
    struct timeval a = {12, 5}, b = {3, 123456};
    brd_timediff(&a, &b);
    std::string expected = " brd_timediff(): brd_timediff: comparing now=[12.000005] vs. then=[3.123456]\n";
    std::string got = cap.joined();
    // Must stop the test here: with a shorter text the unsigned subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(got.size(), expected.size());
    // Only the end is compared, so whatever the debug output puts in front does not matter. The
    // microseconds are padded to six digits, 5 becoming 000005.
    EXPECT_EQ(got.substr(got.size() - expected.size()), expected) << got;
}

TEST(Time, NowAndMissingArguments) {
    struct timeval tv = {0, 0};
    brd_timenow(&tv);
    EXPECT_GT(tv.tv_sec, 1600000000);
    brd_timenow(nullptr);
    // Runs the death test in a freshly executed copy of the program instead of continuing straight
    // from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(brd_timediff(&tv, nullptr), "brd_timediff\\(\\): Assertion failed");
    EXPECT_DEATH(brd_timediff(nullptr, &tv), "Assertion failed");
}

// A carriage return is not among the trimmed characters, so the last case comes back whole, its
// inner space included.
TEST(Trim, Table) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"  a b \t\n", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\t\nx", "x"}, {"y \n", "y"}, {"\r z\r", "\r z\r"},
    };
    for (auto &c : cases) {
        // brd_trim cuts the text in place, so it needs a writable copy rather than the literal.
        std::string buf = c.in;
        char *start = brd_trim(buf.data());
        EXPECT_STREQ(start, c.out) << '"' << c.in << '"';
        // The end is allowed too: for a text of blanks alone the result may point at the
        // terminator.
        EXPECT_TRUE(start >= buf.data() && start <= buf.data() + buf.size());
    }
    EXPECT_EQ(brd_trim(nullptr), nullptr);
}

}  // namespace

/*
 * Exercises fopen_safer in three situations: ordinary opening and a failed open, opening while
 * standard descriptors are closed, and opening when no descriptor above 2 can be had. The last two
 * rearrange descriptors or limits, so they run inside in_child and hand back a text that the
 * parent compares with "". Files lie in the temp directory under names carrying the process id,
 * and each test removes its own at the end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fopen_safer.h"
#include "quern_child.h"

namespace {

std::string temp_path(const char *name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid()))).string();
}

// EBADF tells a closed descriptor from any other fcntl failure; && reads errno right after the
// call that set it.
bool fd_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FopenSafer, OpensLikeFopen) {
    std::string path = temp_path("fopen_safer_plain");
    FILE *f = fopen_safer(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_GT(fileno(f), 2);
    std::fputs("text", f);
    std::fclose(f);
    EXPECT_EQ(slurp(path), "text");
    std::remove(path.c_str());

    errno = 0;
    EXPECT_EQ(fopen_safer("/nonexistent-dir/file", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FopenSafer, NeverTakesAStandardDescriptor) {
    std::string path = temp_path("fopen_safer_moved");
    {
        std::ofstream out(path);
        out << "first\n";
    }
    // one closed standard descriptor, then all three
    for (int closed : {1, 3}) {
        EXPECT_EQ(in_child([&]() -> std::string {
                      // A plain open takes the lowest free number, which is now 0 in both rounds.
                      for (int fd = 0; fd < closed; fd++) close(fd);
                      FILE *r = fopen_safer(path.c_str(), "r");
                      CHILD_CHECK(r != nullptr);
                      CHILD_CHECK(fileno(r) >= 3);
                      for (int fd = 0; fd < closed; fd++) CHILD_CHECK(fd_closed(fd));
                      // the moved stream keeps its mode
                      char line[16] = {};
                      CHILD_CHECK(std::fgets(line, sizeof line, r) && std::string(line) == "first\n");
                      std::fclose(r);
                      FILE *a = fopen_safer(path.c_str(), "a");
                      CHILD_CHECK(a != nullptr && fileno(a) >= 3);
                      std::fputs("second\n", a);
                      CHILD_CHECK(std::fclose(a) == 0);
                      return "";
                  }),
                  "")
            << closed << " closed";
        // The file carries over between rounds, and each round appends one more "second".
        EXPECT_EQ(slurp(path), closed == 1 ? "first\nsecond\n" : "first\nsecond\nsecond\n");
    }
    std::remove(path.c_str());
}

TEST(FopenSafer, FailedMoveClosesTheStreamAndKeepsItsErrno) {
    std::string path = temp_path("fopen_safer_limit");
    { std::ofstream out(path); }
    EXPECT_EQ(in_child([&]() -> std::string {
                  close(0);
                  // descriptors from 3 on are beyond the limit, so the move fails
                  struct rlimit lim = {3, 3};
                  CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &lim) == 0);
                  errno = 0;
                  FILE *f = fopen_safer(path.c_str(), "r");
                  // Saved at once, since fd_closed below sets errno itself.
                  int e = errno;
                  CHILD_CHECK(f == nullptr);
                  CHILD_CHECK(e == EINVAL || e == EMFILE);
                  // Still open here would mean the stream on 0 had leaked.
                  CHILD_CHECK(fd_closed(0));
                  return "";
              }),
              "");
    std::remove(path.c_str());
}

}  // namespace

// A file written whole: complete under its name or not there at all, never a
// part, and with the permissions a file created by name would have.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "packet_builder.h"
#include "whole_file.h"

using namespace suite_testing;

namespace {

std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (!d) return names;
    while (const dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(WholeFile, ReplacesTheFileByARenameWithTheModeOfAFileMadeByName) {
    TempDir dir;
    const std::string path = dir.write("summary.json", bytes_of("old"));
    // a second name of the old file still has the old bytes: the new file is
    // another one, put in place whole
    ASSERT_EQ(link(path.c_str(), dir.file("before").c_str()), 0);
    const mode_t previous = umask(027);
    const bool ok = cli::write_whole_file(path, "new text\n");
    umask(previous);
    ASSERT_TRUE(ok) << std::strerror(errno);
    EXPECT_EQ(text_of(path), "new text\n");
    EXPECT_EQ(text_of(dir.file("before")), "old");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"before", "summary.json"}));
}

TEST(WholeFile, AFileThatCannotBeWrittenLeavesNothingBehind) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0755), 0);
    struct {
        const char *what;
        std::string path;
        int error;
    } cases[] = {
        {"a folder is under the name", dir.file("taken"), EISDIR},
        {"the folder is missing", dir.file("missing/report.html"), ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_FALSE(cli::write_whole_file(c.path, "text"));
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
        EXPECT_TRUE(entries(dir.file("taken")).empty());
    }
}

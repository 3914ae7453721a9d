// selftest_errno: the error numbers the suite reports exist, are distinct and
// have a text; errno is kept across calls that succeed, as the library
// promises (no function sets it to zero), and set by those that fail.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "selftest.h"

using selftest::check;

// Checks a table of error numbers first, then calls that must fail with a known errno, then calls
// that must succeed and leave errno alone. The table pass collects numbers and texts in two sets,
// so a repeat shows up as a refused insert. Before a failing call errno is cleared, so that a
// value left by an earlier call cannot pass for the expected one. Before a succeeding call it is
// given a nonzero value, so that a reset to zero would be noticed.
int main() {
    struct Named {
        int number;
        const char *name;
    } numbers[] = {
        {ENOENT, "ENOENT"},   {EACCES, "EACCES"}, {EINVAL, "EINVAL"}, {ENOSPC, "ENOSPC"}, {EPIPE, "EPIPE"},
        {EINTR, "EINTR"},     {EBADF, "EBADF"},   {EEXIST, "EEXIST"}, {EISDIR, "EISDIR"}, {ENOTDIR, "ENOTDIR"},
        {ENOMEM, "ENOMEM"},   {EIO, "EIO"},       {ELOOP, "ELOOP"},   {EROFS, "EROFS"},   {EFBIG, "EFBIG"},
        {ERANGE, "ERANGE"},   {EAGAIN, "EAGAIN"}, {ENODEV, "ENODEV"}, {EPERM, "EPERM"},   {ENAMETOOLONG, "ENAMETOOLONG"},
        {EMFILE, "EMFILE"},   {ESPIPE, "ESPIPE"}, {ECHILD, "ECHILD"}, {EXDEV, "EXDEV"},
    };
    std::set<int> seen;
    std::set<std::string> texts;
    for (const Named &n : numbers) {
        std::string what = std::string(n.name) + " ";
        check(n.number > 0, (what + "is not a positive number").c_str());
        check(seen.insert(n.number).second, (what + "equals another error number").c_str());
        const char *text = std::strerror(n.number);
        check(text && *text, (what + "has no text").c_str());
        // strerror may return a text even for a number it does not know, so the check above is not
        // enough; 13 is the length of the "Unknown error" prefix, whatever follows it.
        check(text && std::strncmp(text, "Unknown error", 13) != 0, (what + "is an unknown error to strerror").c_str());
        // The set keeps its own copy of the text, so a later strerror call cannot change what is
        // compared.
        if (text) check(texts.insert(text).second, (what + "has the text of another error").c_str());
    }

    // failures set errno
    errno = 0;
    check(open("/nonexistent-selftest-path/x", O_RDONLY) == -1 && errno == ENOENT, "opening a missing file is not ENOENT");
    errno = 0;
    check(close(-1) == -1 && errno == EBADF, "closing a bad descriptor is not EBADF");
    errno = 0;
    // LONG_MAX is also what strtol returns for that very number, so only ERANGE tells an overflow
    // from a valid result.
    check(std::strtol("99999999999999999999999", nullptr, 10) == LONG_MAX && errno == ERANGE,
          "strtol of a number too large is not LONG_MAX with ERANGE");
    int fds[2];
    if (pipe(fds) == 0) {
        errno = 0;
        check(lseek(fds[0], 0, SEEK_SET) == -1 && errno == ESPIPE, "seeking on a pipe is not ESPIPE");
        close(fds[0]);
        close(fds[1]);
    }

    // successes keep it
    errno = EINVAL;
    (void)getpid();
    check(errno == EINVAL, "getpid changed errno");
    errno = EINVAL;
    check(std::strtol("42", nullptr, 10) == 42 && errno == EINVAL, "a strtol that succeeds changed errno");
    errno = ENOENT;
    void *p = std::malloc(64);
    check(p && errno == ENOENT, "a malloc that succeeds changed errno");
    std::free(p);
    errno = EPIPE;
    // The number asked about differs from the one in errno, so a strerror that stored its argument
    // there would be caught.
    check(std::strerror(EIO) != nullptr && errno == EPIPE, "strerror changed errno");
    return selftest::status();
}

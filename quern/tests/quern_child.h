// Runs a piece of a test in a child process, for tests that rearrange the
// standard descriptors or process limits. The body returns "" when all is
// well, else what went wrong; the parent gets that text back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

inline std::string in_child(const std::function<std::string()> &body) {
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(p[0]);
        std::string r = body();
        if (write(p[1], r.data(), r.size()) < 0) _exit(2);
        _exit(0);
    }
    close(p[1]);
    std::string msg;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) msg.append(buf, n);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) msg += " (child did not finish cleanly)";
    return msg;
}

// "" when cond holds, else what.
#define CHILD_CHECK(cond)                                  \
    do {                                                   \
        if (!(cond)) return std::string("failed: " #cond); \
    } while (0)

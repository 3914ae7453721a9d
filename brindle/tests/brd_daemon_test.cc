// brd_daemonize, run in a child process: the daemon reports what it sees into
// a file, and the test checks the PID file and the detached state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "brd_test_support.h"

using brd_test::TempDir;
using brd_test::read_file;

namespace {

// Checks brd_daemonize from outside: a forked child turns into the daemon, looks at its own
// process state and writes it as "name value" lines to a report file. The test process waits for
// that file, since the daemon is no child of its own that waitpid could reach, and picks values
// out by name. Code on the daemon side ends in _exit, because a return would run the rest of the
// test program a second time. The order is daemonize, report, then compare, and the first parent
// is reaped before the report is awaited.
bool is_dev_null(int fd) {
    struct stat a, b;
    // st_rdev is the number of the device itself, so a descriptor matches however it was opened.
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

// Runs in the daemon: never returns into the test framework.
[[noreturn]] void report_and_exit(const std::string &report) {
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    // Opening /dev/tty succeeds only for a process that has a controlling terminal, so a failure
    // here is the wanted result.
    int tty = open("/dev/tty", O_RDWR);
    std::ostringstream out;
    out << "pid " << getpid() << "\n"
        << "sid " << getsid(0) << "\n"
        << "tty " << (tty >= 0 ? "yes" : "no") << "\n"
        << "null " << (is_dev_null(0) && is_dev_null(1) && is_dev_null(2) ? "yes" : "no") << "\n"
        << "fd3 " << (fcntl(3, F_GETFD) >= 0 ? "open" : "closed") << "\n"
        << "syslog " << (debugcb == BRD_DEBUGCB_SYSLOG ? "yes" : "no") << "\n"
        << "cwd " << cwd << "\n";
    std::string tmp = report + ".tmp";
    {
        // The inner block closes the stream before the rename; _exit runs no destructors and would
        // lose buffered text.
        std::ofstream f(tmp);
        f << out.str();
    }
    rename(tmp.c_str(), report.c_str());  // the test reads only a complete report
    // _exit also skips the exit handlers and the stdio buffers copied from the test process by
    // fork.
    _exit(0);
}

std::string field(const std::string &report, const std::string &name) {
    std::istringstream in(report);
    std::string line;
    // The space is part of the match, so a name never matches a longer one. With "fd3", the line
    // "fd3 closed" yields "closed"; an absent name yields an empty string.
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + " ") == 0) return line.substr(name.size() + 1);
    return "";
}

bool wait_for(const std::string &path) {
    // 1000 rounds of 10 ms give the daemon about ten seconds.
    for (int i = 0; i < 1000; i++) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Daemonize, DetachesAndWritesItsPidFile) {
    TempDir dir;
    std::string pidfile = dir / "daemon.pid", report = dir / "report";
    // Set before the fork so that the child inherits it and the 0644 check below does not depend
    // on the caller's umask.
    mode_t mask = umask(022);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // an extra descriptor that the daemon must not inherit
    int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        brd_daemonize("brindle-test", pidfile.c_str());
        report_and_exit(report);
    }
    close(stray);
    umask(mask);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first parent leaves with status 0";

    ASSERT_TRUE(wait_for(report)) << "the daemon never reported";
    std::string r = read_file(report);
    std::string pid = field(r, "pid");
    EXPECT_EQ(read_file(pidfile), pid + "\n");
    // The daemon is a later descendant, not the process that was forked here.
    EXPECT_NE(pid, std::to_string(child));
    EXPECT_NE(field(r, "sid"), std::to_string(getsid(0))) << "a new session";
    EXPECT_NE(field(r, "sid"), pid) << "not a session leader, so it never gains a terminal";
    EXPECT_EQ(field(r, "tty"), "no");
    EXPECT_EQ(field(r, "null"), "yes");
    EXPECT_EQ(field(r, "fd3"), "closed");
    EXPECT_EQ(field(r, "syslog"), "yes");
    EXPECT_EQ(field(r, "cwd"), cwd);
    struct stat st;
    ASSERT_EQ(stat(pidfile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Daemonize, FatalErrorsOfTheDaemonGoToTheSystemLog) {
    TempDir dir;
    std::string log = dir / "syslog", report = dir / "report";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, so only this child and its descendants write to the file.
        brd_test::syslog_file = log;
        brd_daemonize("brindle-test", nullptr);  // no PID file is fine
        // die ends the process that calls it, so a further child makes the call and the daemon
        // survives to report.
        pid_t doomed = fork();
        if (doomed == 0) {
            struct rlimit no_core = {0, 0};  // the abort must leave no core file behind
            setrlimit(RLIMIT_CORE, &no_core);
            die("daemon lost its %s", "way");
        }
        int ignored;
        // Waiting first means the log text is written before the report appears, which is the
        // test's signal to read the log.
        waitpid(doomed, &ignored, 0);
        report_and_exit(report);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(wait_for(report));
    EXPECT_NE(read_file(log).find("brd_daemon_test.cc"), std::string::npos);
    EXPECT_NE(read_file(log).find("daemon lost its way"), std::string::npos);
}

TEST(Daemonize, UnwritablePidFileStopsBeforeDetaching) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against standard error and the exit must be a failure, so a process
    // that had already detached would not pass.
    EXPECT_DEATH(brd_daemonize("x", "/nonexistent-dir/brindle.pid"),
                 "PID file not writable: /nonexistent-dir/brindle\\.pid");
}

}  // namespace

// A program that reads a trace through a fifo, stopped part way by a signal:
// the test controls how much of the trace the program has seen when the
// signal comes. And one that reads a live capture, stopped the same way.
#ifndef TESTING_STOPPED_RUN_H
#define TESTING_STOPPED_RUN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packet_builder.h"

namespace suite_testing {

struct StoppedRun {
    int status = -1;       // the exit status; -1 when the program did not exit by itself
    int killed_by = 0;     // the signal that ended it, if one did
    bool signalled = false;   // the program was waiting for more when the signal was sent
    std::string out, err;
};

namespace stopped_run_detail {

inline char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

// Writes all of data unless the reader went away or the deadline passed.
inline void write_all(int fd, const Bytes &data, std::chrono::steady_clock::time_point deadline) {
    size_t at = 0;
    while (at < data.size() && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n > 0) {
            at += size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 10);
        } else if (n < 0 && errno != EINTR) {
            return;   // EPIPE: the program has stopped reading
        }
    }
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program started in cwd, standard input from /dev/null, its output
// into the two files.
inline pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd, const std::string &out_path,
                   const std::string &err_path) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // whoever started the tests may have left these ignored or blocked
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

}  // namespace stopped_run_detail

// Runs argv (argv[0] the program's path) in the folder cwd; one of its
// arguments names fifo, which is made here. Writes before into the fifo,
// waits until the program has read all of it and waits for more, sends sig,
// then writes after and closes the fifo. A program that stops reading as it
// should handles one packet of after (the one its read was waiting for).
inline StoppedRun run_stopped(const std::vector<std::string> &argv, const std::string &cwd, const std::string &fifo,
                              const Bytes &before, const Bytes &after, int sig) {
    namespace d = stopped_run_detail;
    using clock = std::chrono::steady_clock;
    StoppedRun r;
    TempDir tmp;
    std::string out_path = tmp.file("stdout"), err_path = tmp.file("stderr");
    if (mkfifo(fifo.c_str(), 0600) != 0) return r;
    pid_t pid = d::spawn(argv, cwd, out_path, err_path);
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    auto deadline = clock::now() + std::chrono::seconds(30);
    int wstatus = 0;
    bool exited = false;
    auto reap = [&](bool wait) {
        if (!exited && waitpid(pid, &wstatus, wait ? 0 : WNOHANG) == pid) exited = true;
        return exited;
    };
    // the open succeeds once the program has opened the fifo for reading
    int fd = -1;
    while (fd < 0 && !reap(false) && clock::now() < deadline) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd >= 0) {
        d::write_all(fd, before, deadline);
        // waiting for more: nothing left in the fifo and the program asleep,
        // several times in a row
        int quiet = 0;
        while (quiet < 5 && !reap(false) && clock::now() < deadline) {
            int pending = 0;
            bool idle = ioctl(fd, FIONREAD, &pending) == 0 && pending == 0 && d::process_state(pid) == 'S';
            quiet = idle ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (quiet == 5) {
            kill(pid, sig);
            r.signalled = true;
            d::write_all(fd, after, deadline);
        }
        close(fd);
    }
    while (!reap(false) && clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!exited) {
        kill(pid, SIGKILL);
        reap(true);
    }
    signal(SIGPIPE, old_pipe);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.killed_by = WTERMSIG(wstatus);
    r.out = d::slurp(out_path);
    r.err = d::slurp(err_path);
    return r;
}

// Runs argv (argv[0] the program's path, reading a live capture) in the
// folder cwd; once it has slept a while, waiting for packets, sends sig.
inline StoppedRun run_live_stopped(const std::vector<std::string> &argv, const std::string &cwd, int sig) {
    namespace d = stopped_run_detail;
    using clock = std::chrono::steady_clock;
    StoppedRun r;
    TempDir tmp;
    std::string out_path = tmp.file("stdout"), err_path = tmp.file("stderr");
    pid_t pid = d::spawn(argv, cwd, out_path, err_path);
    auto deadline = clock::now() + std::chrono::seconds(30);
    int wstatus = 0;
    bool exited = false;
    int quiet = 0;
    while (quiet < 40 && clock::now() < deadline) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            exited = true;
            break;
        }
        quiet = d::process_state(pid) == 'S' ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited && quiet == 40) {
        kill(pid, sig);
        r.signalled = true;
    }
    while (!exited && clock::now() < deadline) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) exited = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.killed_by = WTERMSIG(wstatus);
    r.out = d::slurp(out_path);
    r.err = d::slurp(err_path);
    return r;
}

}  // namespace suite_testing

#endif

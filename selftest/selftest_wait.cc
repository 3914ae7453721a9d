// selftest_wait: the wait-status macros for children that exit with 0, 1 and
// 255, one killed by a signal, and one stopped and continued.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "selftest.h"

using selftest::check;

namespace {

// Forks short-lived children, collects each one's wait status through one reaping helper and tests
// it with the status macros. Each child is reaped to its end before the next is forked, and the
// last check relies on that: with nobody left to wait for, waitpid must fail with ECHILD.
pid_t child_exiting(int code) {
    pid_t pid = fork();
    if (pid == 0) _exit(code);
    return pid;
}

// Retries when a signal interrupts the wait. If waitpid fails otherwise, the check fails and st
// stays 0, which reads as a normal exit with 0.
int reaped(pid_t pid, int options = 0) {
    int st = 0;
    pid_t got;
    do got = waitpid(pid, &st, options);
    while (got == -1 && errno == EINTR);
    check(got == pid, "waitpid did not return the child");
    return st;
}

}  // namespace

int main() {
    for (int code : {0, 1, 255}) {
        std::string what = "a child that exits with " + std::to_string(code) + " ";
        int st = reaped(child_exiting(code));
        check(WIFEXITED(st), (what + "is not WIFEXITED").c_str());
        check(!WIFSIGNALED(st) && !WIFSTOPPED(st), (what + "is also signalled or stopped").c_str());
        check(WEXITSTATUS(st) == code, (what + "has another WEXITSTATUS").c_str());
    }
    // exit statuses are eight bits: 256 is 0
    check(WEXITSTATUS(reaped(child_exiting(256))) == 0, "an exit code of 256 is not seen as 0");

    for (int sig : {SIGTERM, SIGKILL}) {
        pid_t pid = fork();
        if (pid == 0) {
            // The endless loop keeps the child from running on into the parent's checks.
            for (;;) pause();
        }
        kill(pid, sig);
        int st = reaped(pid);
        std::string what = std::string("a child killed by ") + (sig == SIGTERM ? "SIGTERM" : "SIGKILL") + " ";
        check(WIFSIGNALED(st) && !WIFEXITED(st), (what + "is not WIFSIGNALED").c_str());
        check(WTERMSIG(st) == sig, (what + "has another WTERMSIG").c_str());
    }

    // stopped, continued, then ended
    pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    kill(pid, SIGSTOP);
    // Without WUNTRACED this call would block, because a stopped child has not ended. The stop
    // must also be collected before SIGCONT is sent, or its report could be lost.
    int st = reaped(pid, WUNTRACED);
    check(WIFSTOPPED(st) && WSTOPSIG(st) == SIGSTOP, "a stopped child is not WIFSTOPPED with SIGSTOP");
    check(!WIFEXITED(st) && !WIFSIGNALED(st), "a stopped child is also exited or signalled");
    kill(pid, SIGCONT);
    st = reaped(pid, WCONTINUED);
    check(WIFCONTINUED(st), "a continued child is not WIFCONTINUED");
    check(!WIFSTOPPED(st) && !WIFEXITED(st), "a continued child is also stopped or exited");
    kill(pid, SIGKILL);
    st = reaped(pid);
    check(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "the continued child did not end by SIGKILL");

    // no children left
    errno = 0;
    check(waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD, "waitpid with no children is not ECHILD");
    return selftest::status();
}

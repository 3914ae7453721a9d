// Time differences and turning the process into a daemon.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "brd_internal.h"
#include "brd_util.h"

namespace {

void close_range_or_loop(unsigned int first, unsigned int last) {
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > INT_MAX) max = INT_MAX;
    if (last >= (unsigned long)max) last = (unsigned int)max - 1;
    for (long fd = (long)last; fd >= (long)first; fd--) close((int)fd);
}

// Every descriptor but keep (which may be -1).
void close_all_but(int keep) {
    if (keep < 0) {
        close_range_or_loop(0, UINT_MAX);
        return;
    }
    if (keep > 0) close_range_or_loop(0, (unsigned int)keep - 1);
    close_range_or_loop((unsigned int)keep + 1, UINT_MAX);
}

std::string current_dir() {
    std::string buf(4096, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
        if (errno != ERANGE || buf.size() > (1u << 24)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

// openlog keeps the pointer it is given: the name must outlive the caller's.
std::string g_ident;

}  // namespace

extern "C" {

void brd_timenow(struct timeval *tv) {
    if (!tv) return;
    if (gettimeofday(tv, nullptr) != 0) {
        tv->tv_sec = 0;
        tv->tv_usec = 0;
    }
}

uint32_t brd_timediff(const struct timeval *now, const struct timeval *then) {
    brd_assert(now && then);
    dbg(14, "brd_timediff: comparing now=[%lld.%06ld] vs. then=[%lld.%06ld]\n", (long long)now->tv_sec,
        (long)now->tv_usec, (long long)then->tv_sec, (long)then->tv_usec);
    __int128 diff = ((__int128)now->tv_sec - then->tv_sec) * 1000000 + ((__int128)now->tv_usec - then->tv_usec);
    if (diff <= 0) return 0;
    return diff > UINT32_MAX ? UINT32_MAX : (uint32_t)diff;
}

void brd_daemonize(const char *progname, const char *pidfile) {
    bool want_pid = pidfile && *pidfile;
    int pidfd = -1;
    if (want_pid) {
        pidfd = open(pidfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (pidfd < 0) die("PID file not writable: %s", pidfile);
        // Kept open through the closing of every other descriptor, and moved
        // above the standard ones that /dev/null takes over.
        if (pidfd < 3) {
            int moved = fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) die("PID file not writable: %s", pidfile);
            close(pidfd);
            pidfd = moved;
        }
    }

    close_all_but(pidfd);
    // standard error is gone: fatal errors go to the system log from here on
    brd_mark_detached();

    // The parents leave with _exit so that the caller's exit handlers run
    // once, in the daemon, and not in the processes that merely hand over.
    pid_t pid = fork();
    if (pid < 0) die("fork() failed: %s", strerror(errno));
    if (pid > 0) _exit(0);
    if (setsid() < 0) die("setsid() failed: %s", strerror(errno));
    pid = fork();
    if (pid < 0) die("fork() failed: %s", strerror(errno));
    if (pid > 0) _exit(0);

    std::string dir = current_dir();
    if (chdir("/") != 0) {
        // the remembered directory is restored below in any case
    }
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
    for (int fd = 0; fd < 3; fd++)
        if (null != fd) dup2(null, fd);
    if (null > 2) close(null);

    g_ident = progname ? progname : "";
    openlog(g_ident.c_str(), LOG_PID, LOG_DAEMON);
    debug_output = BRD_DEBUGCB_SYSLOG;

    if (chdir(dir.c_str()) != 0) {
        dbg(3, "chdir(%s): %s\n", dir.c_str(), strerror(errno));
        die("Could not chdir() into %s\n", dir.c_str());
    }

    if (pidfd >= 0) {
        char line[32];
        int n = snprintf(line, sizeof line, "%u\n", (unsigned int)getpid());
        bool ok = brd_write_all(pidfd, line, (size_t)n);
        if (close(pidfd) != 0) ok = false;
        if (!ok) die("PID file not writable: %s", pidfile);
    }
}

}  // extern "C"

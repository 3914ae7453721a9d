// The debug printer, the fatal-error routine and the checked allocation.
// State is process-wide: one message buffer, the origin of the timestamps and
// whether the output so far ends a line.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "brd_internal.h"

// Callers set both (brd_debug.h) and the library reads them, and
// brd_daemonize sets debugcb: one object each, which the library reaches
// under hidden names of its own definitions, so that a program's variable
// of the same name (a program may well have its own debug) neither steers
// the library nor is written by it. Programs reach these objects through
// their global offset table: brd_debug.h declares them weak, so no copy
// relocation splits them in two.
extern "C" {
int debug = 0;
brd_debugcb_t debugcb = nullptr;
extern int debug_level __attribute__((alias("debug")));
extern brd_debugcb_t debug_output __attribute__((alias("debugcb")));
}

namespace {

constexpr size_t kMessageSize = 8192;

char g_message[kMessageSize];
bool g_have_origin = false;
struct timespec g_origin;
bool g_at_line_start = true;
bool g_detached = false;

bool syslog_mode() { return debug_output == BRD_DEBUGCB_SYSLOG; }

// Time since the first timestamped message; the first one sets the origin.
void elapsed(unsigned int *sec, unsigned int *msec) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!g_have_origin) {
        g_origin = now;
        g_have_origin = true;
    }
    long long ns = (long long)(now.tv_sec - g_origin.tv_sec) * 1000000000LL + (now.tv_nsec - g_origin.tv_nsec);
    if (ns < 0) ns = 0;
    *sec = (unsigned int)(ns / 1000000000LL);
    *msec = (unsigned int)((ns / 1000000LL) % 1000);
}

size_t clamp_written(int n, size_t room) {
    if (n < 0) return 0;
    return (size_t)n < room ? (size_t)n : room - 1;
}

}  // namespace

void brd_mark_detached(void) { g_detached = true; }

extern "C" {

int _dbg(const char *file, unsigned int line, const char *fn, int level, const char *fmt, ...) {
    if (debug_level < level) return g_at_line_start;
    file = brd_or_unknown(file);
    fn = brd_or_unknown(fn);

    size_t used = 0;
    if (g_at_line_start && level >= 0) {
        int n;
        if (syslog_mode()) {
            n = debug_level > 9 ? snprintf(g_message, kMessageSize, "%s:%u %s(): ", file, line, fn)
                                : snprintf(g_message, kMessageSize, "%s(): ", fn);
        } else if (debug_level > 5) {
            unsigned int sec, msec;
            elapsed(&sec, &msec);
            n = debug_level >= 10
                    ? snprintf(g_message, kMessageSize, "[%3u.%03u] %s:%u %s(): ", sec, msec, file, line, fn)
                    : snprintf(g_message, kMessageSize, "[%3u.%03u] %s(): ", sec, msec, fn);
        } else {
            n = snprintf(g_message, kMessageSize, "%s(): ", fn);
        }
        used = clamp_written(n, kMessageSize);
    }
    g_message[used] = '\0';
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(g_message + used, kMessageSize - used, fmt, ap);
        va_end(ap);
    }

    size_t len = strlen(g_message);
    // nothing written leaves the line state as it was
    if (len == 0) return g_at_line_start;

    if (syslog_mode())
        syslog(LOG_INFO, "%s", g_message);
    else if (debug_output)
        debug_output(g_message);
    else
        fputs(g_message, stderr);

    g_at_line_start = g_message[len - 1] == '\n';
    return g_at_line_start;
}

void _die(const char *file, unsigned int line, const char *fn, const char *msg, ...) {
    char location[1024];
    snprintf(location, sizeof location, "%s:%u %s(): ", brd_or_unknown(file), line, brd_or_unknown(fn));

    // The message is formatted in full, on the stack when it fits; a fatal
    // error is often out of memory, so a failed allocation falls back to
    // the truncated text rather than losing the message.
    char small[kMessageSize];
    const char *text = "aborting";
    char *large = nullptr;
    if (msg) {
        va_list ap, again;
        va_start(ap, msg);
        va_copy(again, ap);
        int n = vsnprintf(small, sizeof small, msg, ap);
        va_end(ap);
        text = small;
        if (n >= (int)sizeof small) {
            large = (char *)malloc((size_t)n + 1);
            if (large) {
                vsnprintf(large, (size_t)n + 1, msg, again);
                text = large;
            }
        }
        va_end(again);
    }

    fprintf(stderr, "%s%s\n", location, text);
    fflush(stderr);
    if (g_detached || syslog_mode()) syslog(LOG_CRIT, "%s%s", location, text);
    free(large);
    abort();
}

void *brd_malloc(size_t size) {
    dbg(15, "%zu\n", size);
    void *p = malloc(size ? size : 1);
    if (!p) die("brd_malloc(%zu) failed, out of memory\n", size);
    return p;
}

}  // extern "C"

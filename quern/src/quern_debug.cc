// Debug flags, the debug stream and the trace lines of macro calls.
//
// A trace line is built in a growing buffer and written whole, so that a line
// never interleaves with other output written while a call is expanded.
#include "quern_debug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fopen_safer.h"

FILE *debug = nullptr;

namespace {

// The trace line being built; len excludes any terminator.
struct TraceBuffer {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
} trace;

void trace_reserve(size_t extra) {
    if (extra <= trace.cap - trace.len) return;
    if (extra > SIZE_MAX / 2 - trace.len) {
        quern_error(EXIT_FAILURE, 0, "trace line too long");
        std::abort();  // a host's reporter that returns on failure cannot go on
    }
    size_t cap = trace.cap ? trace.cap : 128;
    while (cap - trace.len < extra) cap *= 2;
    trace.data = static_cast<char *>(quern_xrealloc(trace.data, cap));
    trace.cap = cap;
}

void trace_append(const char *s, size_t n) {
    trace_reserve(n + 1);  // room for the terminator too
    std::memcpy(trace.data + trace.len, s, n);
    trace.len += n;
}

void trace_append(const char *s) {
    if (s) trace_append(s, std::strlen(s));
}

void trace_discard() { trace.len = 0; }

bool flag(int bit) { return (debug_level & bit) != 0; }

// Appends fmt, with these directives: %s a text, %S a text cut to
// max_debug_argument_length, %d an int, %l and %r the quotes when quoting is
// on. Any other character after % appends nothing; a % that ends the format
// ends it.
void trace_format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    for (;;) {
        const char *pct = std::strchr(fmt, '%');
        if (!pct) {
            trace_append(fmt);
            break;
        }
        trace_append(fmt, pct - fmt);
        char directive = pct[1];
        if (directive == '\0') break;
        fmt = pct + 2;
        switch (directive) {
        case 's':
            trace_append(va_arg(args, const char *));
            break;
        case 'S': {
            const char *s = va_arg(args, const char *);
            if (!s) break;
            int limit = max_debug_argument_length;
            // a text as long as the limit is marked as cut too, so that a
            // reader never mistakes a cut text for a whole one of that length
            if (limit > 0 && strnlen(s, limit) == size_t(limit)) {
                trace_append(s, limit);
                trace_append("...", 3);
            } else {
                trace_append(s);
            }
            break;
        }
        case 'd': {
            char number[16];
            int n = std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            trace_append(number, n);
            break;
        }
        case 'l':
            if (flag(QUERN_DEBUG_QUOTE)) trace_append(lquote);
            break;
        case 'r':
            if (flag(QUERN_DEBUG_QUOTE)) trace_append(rquote);
            break;
        default:
            break;
        }
    }
    va_end(args);
}

void trace_header(int id) {
    trace_format("querntrace:");
    if (current_line) {
        if (flag(QUERN_DEBUG_FILE)) trace_format("%s:", current_file);
        if (flag(QUERN_DEBUG_LINE)) trace_format("%d:", current_line);
    }
    trace_format(" -%d- ", expansion_level);
    if (flag(QUERN_DEBUG_CALLID)) trace_format("id %d: ", id);
}

void trace_flush() {
    trace_reserve(1);
    trace.data[trace.len] = '\0';
    if (debug) xfprintf(debug, "%s\n", trace.data);
    trace_discard();
}

// Both sides name an open file and the same one.
bool same_file(FILE *a, FILE *b) {
    struct stat sa, sb;
    return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && sa.st_ino != 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void debug_set_file(FILE *fp) {
    if (debug && debug != fp && debug != stdout && debug != stderr) {
        // buffered debug text is written now; losing it must not go unnoticed,
        // nor text lost by an earlier flush (whose error number is gone)
        bool lost_before = std::ferror(debug);
        errno = 0;
        bool lost_now = std::fclose(debug) == EOF;
        if (lost_before || lost_now) {
            quern_error(warning_status, lost_now ? errno : 0, "error writing to debug stream");
            retcode = EXIT_FAILURE;
        }
    }
    debug = fp;
    // debug text and output written to one file go through one stream, so
    // that they keep their order
    if (debug && debug != stdout && same_file(stdout, debug)) {
        if (debug != stderr) std::fclose(debug);
        debug = stdout;
    }
}

}  // namespace

void debug_init(void) {
    debug_set_file(stderr);
    trace_discard();
    trace_reserve(1);
}

int debug_decode(const char *opts) {
    int level = 0;
    if (!opts || !*opts) {
        level = QUERN_DEBUG_DEFAULT;
    } else {
        for (const char *p = opts; *p; p++) {
            int bit;
            switch (*p) {
            case 'a': bit = QUERN_DEBUG_ARGS; break;
            case 'e': bit = QUERN_DEBUG_EXPANSION; break;
            case 'q': bit = QUERN_DEBUG_QUOTE; break;
            case 't': bit = QUERN_DEBUG_ALL; break;
            case 'l': bit = QUERN_DEBUG_LINE; break;
            case 'f': bit = QUERN_DEBUG_FILE; break;
            case 'p': bit = QUERN_DEBUG_PATH; break;
            case 'c': bit = QUERN_DEBUG_CALL; break;
            case 'i': bit = QUERN_DEBUG_INPUT; break;
            case 'x': bit = QUERN_DEBUG_CALLID; break;
            case 'V': bit = QUERN_DEBUG_VERBOSE; break;
            default: bit = -1; break;
            }
            if (bit < 0) {
                level = -1;
                break;
            }
            level |= bit;
        }
    }
    // a line left open by a call traced under the old flags would otherwise
    // be finished under the new ones
    trace_discard();
    return level;
}

bool debug_set_output(const char *name) {
    if (!name) {
        debug_set_file(stderr);
    } else if (!*name) {
        debug_set_file(nullptr);
    } else {
        FILE *fp = fopen_safer(name, "a");
        if (!fp) return false;
        int fd = fileno(fp);
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
            quern_error(warning_status, errno, "Warning: cannot protect debug file across forks");
        debug_set_file(fp);
    }
    return true;
}

void debug_flush_files(void) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (debug && debug != stdout && debug != stderr) std::fflush(debug);
    // a child started now reads standard input from where this process
    // stopped consuming it, not from where its buffer stopped reading
    if (lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0 && std::fflush(stdin) == 0) fseeko(stdin, 0, SEEK_CUR);
}

void debug_message_prefix(void) {
    if (!debug) return;
    xfprintf(debug, "querndebug:");
    if (current_line) {
        if (flag(QUERN_DEBUG_FILE)) xfprintf(debug, "%s:", current_file ? current_file : "");
        if (flag(QUERN_DEBUG_LINE)) xfprintf(debug, "%d:", current_line);
    }
    xfprintf(debug, " ");
}

void trace_prepre(const char *name, int id) {
    trace_header(id);
    trace_format("%s ...", name);
    trace_flush();
}

void trace_pre(const char *name, int id, int argc, quern_token **argv) {
    trace_header(id);
    trace_format("%s", name);

    if (argc > 1 && flag(QUERN_DEBUG_ARGS)) {
        trace_format("(");
        for (int i = 1; i < argc; i++) {
            if (i != 1) trace_format(", ");
            switch (argv[i]->type) {
            case QUERN_TOKEN_TEXT:
                trace_format("%l%S%r", argv[i]->text);
                break;
            case QUERN_TOKEN_FUNC: {
                const quern_builtin *bp = find_builtin_by_addr(argv[i]->func);
                if (!bp) {
                    quern_error(0, 0, "INTERNAL ERROR: builtin not found in builtin table! (trace_pre ())");
                    std::abort();
                }
                trace_format("<%s>", bp->name);
                break;
            }
            default:
                quern_error(0, 0, "INTERNAL ERROR: bad token data type (trace_pre ())");
                std::abort();
            }
        }
        trace_format(")");
    }

    if (flag(QUERN_DEBUG_CALL)) {
        trace_format(" -> ???");
        trace_flush();
    }
}

void trace_post(const char *name, int id, int argc, const char *expanded) {
    if (flag(QUERN_DEBUG_CALL)) {
        trace_header(id);
        trace_format("%s%s", name, argc > 1 ? "(...)" : "");
    }
    if (expanded && flag(QUERN_DEBUG_EXPANSION)) trace_format(" -> %l%S%r", expanded);
    trace_flush();
}

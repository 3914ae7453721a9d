/*
 * Gives the tests a host they can steer and read back: they set the globals, the debug code works
 * from them, and its reports gather in host_errors. The quote strings start out null, so
 * host_reset has to run before anything is traced; it also undoes what an earlier test changed.
 */
#include "quern_test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int debug_level;
const char *current_file;
int current_line;
int expansion_level;
const char *lquote;
const char *rquote;
int max_debug_argument_length;
int warning_status;
int retcode;

std::vector<HostError> host_errors;

namespace {
void builtin_define() {}
void builtin_dnl() {}
void builtin_unlisted() {}

const quern_builtin table[] = {
    {"define", builtin_define},
    {"dnl", builtin_dnl},
};
}  // namespace

quern_builtin_func *const host_builtin_define = builtin_define;
quern_builtin_func *const host_builtin_dnl = builtin_dnl;
quern_builtin_func *const host_builtin_unlisted = builtin_unlisted;

void host_reset() {
    debug_level = 0;
    current_file = "stdin";
    current_line = 0;
    expansion_level = 0;
    lquote = "`";
    rquote = "'";
    max_debug_argument_length = 0;
    warning_status = 0;
    retcode = 0;
    host_errors.clear();
}

void quern_error(int status, int errnum, const char *format, ...) {
    // vsnprintf cuts a longer message to 511 characters.
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    host_errors.push_back({status, errnum, text});
    // Death tests match this line, since host_errors is lost with their child process.
    std::fprintf(stderr, "quern: %s%s%s\n", text, errnum ? ": " : "", errnum ? std::strerror(errnum) : "");
    if (status) std::exit(status);
}

const quern_builtin *find_builtin_by_addr(quern_builtin_func *func) {
    for (const auto &b : table)
        if (b.func == func) return &b;
    return nullptr;
}

int xfprintf(FILE *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

void *quern_xrealloc(void *p, size_t n) {
    // realloc with size 0 may return null without being out of memory, so at least one byte is
    // requested.
    void *q = std::realloc(p, n ? n : 1);
    if (!q) {
        std::fputs("quern: memory exhausted\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    return q;
}

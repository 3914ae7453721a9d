/* What the trace and debug output module needs from the macro processor that
 * hosts it: a few globals, the error reporter, the builtin table lookup, the
 * formatted writer and the allocator of the trace buffer. The host defines
 * every name declared here. */
#ifndef QUERN_HOST_H
#define QUERN_HOST_H

#include <stddef.h>
#include <stdio.h>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

/* Debug flags, as debug_decode produces them. */
extern int debug_level;
/* Current input position; current_line is 0 when there is none. */
extern const char *current_file;
extern int current_line;
/* Depth of the macro call being traced. */
extern int expansion_level;
/* Current quote strings. */
extern const char *lquote;
extern const char *rquote;
/* Longest argument or expansion text traced whole; 0 means no limit. */
extern int max_debug_argument_length;
/* Status passed to quern_error for warnings (0 unless warnings are fatal). */
extern int warning_status;
/* The process exit code; set to 1 when debug output was lost. */
extern int retcode;

/* Token records of macro arguments. */
typedef void quern_builtin_func(void);

enum quern_token_type {
    QUERN_TOKEN_VOID = 0,
    QUERN_TOKEN_TEXT = 1, /* text: a text argument */
    QUERN_TOKEN_FUNC = 2  /* func: a builtin function */
};

typedef struct quern_token {
    enum quern_token_type type;
    const char *text;
    quern_builtin_func *func;
} quern_token;

typedef struct quern_builtin {
    const char *name;
    quern_builtin_func *func;
} quern_builtin;

/* Reports a message, with strerror(errnum) when errnum is non-zero; a
 * non-zero status ends the process with that status. */
void quern_error(int status, int errnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* The builtin whose function is func, or null. */
const quern_builtin *find_builtin_by_addr(quern_builtin_func *func);

/* fprintf as the host writes its output. */
int xfprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* realloc that never returns null. */
void *quern_xrealloc(void *p, size_t n);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

/* Debug flags, the debug stream and the trace lines of macro calls. */
#ifndef QUERN_DEBUG_H
#define QUERN_DEBUG_H

#include <stdbool.h>
#include <stdio.h>

#include "quern_host.h"
#include "quern_version.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of debug_level, one per letter of debug_decode. */
enum {
    QUERN_DEBUG_ARGS = 0x001,      /* a: trace the arguments of a call */
    QUERN_DEBUG_EXPANSION = 0x002, /* e: trace the expansion of a call */
    QUERN_DEBUG_QUOTE = 0x004,     /* q: quote traced texts */
    QUERN_DEBUG_ALL = 0x008,       /* t: trace every macro (host) */
    QUERN_DEBUG_LINE = 0x010,      /* l: show the current line */
    QUERN_DEBUG_FILE = 0x020,      /* f: show the current file */
    QUERN_DEBUG_PATH = 0x040,      /* p: show path searches (host) */
    QUERN_DEBUG_CALL = 0x080,      /* c: trace a call before and after */
    QUERN_DEBUG_INPUT = 0x100,     /* i: show input file changes (host) */
    QUERN_DEBUG_CALLID = 0x200,    /* x: show call ids */
    QUERN_DEBUG_VERBOSE = 0x3ff,   /* V: everything */
    QUERN_DEBUG_DEFAULT = 0x007    /* no letters: a, e and q */
};

/* The debug stream; null when debug output is off. */
extern FILE *debug;

void debug_init(void);
/* The flag word of a text of flag letters, or -1 for an unknown letter. */
int debug_decode(const char *opts);
/* Null: standard error; "": no debug output; else the file, appended to.
 * False when the file cannot be opened (the stream stays as it was). */
bool debug_set_output(const char *name);
void debug_flush_files(void);
/* "querndebug:" and the input position, on the debug stream. */
void debug_message_prefix(void);

/* The trace points of a macro call. argv[0] is the macro name token and the
 * arguments are argv[1] to argv[argc - 1]; expanded may be null. */
void trace_prepre(const char *name, int id);
void trace_pre(const char *name, int id, int argc, quern_token **argv);
void trace_post(const char *name, int id, int argc, const char *expanded);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

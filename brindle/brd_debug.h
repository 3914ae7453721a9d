// brindle debug output and fatal errors: a levelled printer with optional
// timestamps and a syslog mode, the fatal-error routine that every misuse in
// the library ends in, and a checked allocation.
//
// Every call passes the caller's source file, line and function; the macros
// below do that for you (dbg, die, brd_assert).
#ifndef BRD_DEBUG_H
#define BRD_DEBUG_H

#include <stdbool.h>
#include <stddef.h>
#include <syslog.h>

#include "brindle_version.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

// Output callback: receives one finished text (prefix and message).
typedef void (*brd_debugcb_t)(const char *text);

// Library-wide verbosity, 0 by default; a message of level L prints when
// debug >= L. Negative levels always print and continue the current line.
extern int debug BRINDLE_DATA;

// Where debug output goes: null means standard error. Set it to
// BRD_DEBUGCB_SYSLOG to send every message to the system log (priority
// informational); the callback is then never called as a brd_debugcb_t.
extern brd_debugcb_t debugcb BRINDLE_DATA;

#define BRD_DEBUGCB_SYSLOG ((brd_debugcb_t)(void (*)(void))syslog)

// Prints the message when debug >= level. A prefix (location and, at higher
// verbosity, the time since the first timestamped message) is written only
// when the previous message ended with a newline and level >= 0. Returns
// whether the output now ends with a newline.
int _dbg(const char *file, unsigned int line, const char *fn, int level, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Prints "file:line fn(): " and the message (or "aborting" when msg is null)
// and a newline on standard error, and through the system log once the
// process has become a daemon or uses the syslog mode; then aborts.
void _die(const char *file, unsigned int line, const char *fn, const char *msg, ...)
    __attribute__((noreturn, format(printf, 4, 5)));

// malloc that never returns null: exhaustion ends the process.
void *brd_malloc(size_t size);

#define BRD_HERE __FILE__, __LINE__, __func__
#define BRD_DBG(level, ...) _dbg(BRD_HERE, (level), __VA_ARGS__)
#define BRD_DIE(...) _die(BRD_HERE, __VA_ARGS__)
#define brd_assert(cond) ((cond) ? (void)0 : _die(BRD_HERE, "Assertion failed\n"))

#ifndef BRD_NO_SHORT_MACROS
#define dbg(level, ...) BRD_DBG(level, __VA_ARGS__)
#define die(...) BRD_DIE(__VA_ARGS__)
#endif

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

// Private to the library: the pieces its modules share but callers never see.
#ifndef BRD_INTERNAL_H
#define BRD_INTERNAL_H

#include <cstddef>

#include "brd_debug.h"

#define BRD_HIDDEN __attribute__((visibility("hidden")))

// Called by brd_daemonize once standard error has been closed: from then on
// fatal errors also go to the system log.
BRD_HIDDEN void brd_mark_detached(void);

// Writes all n bytes, again after an interruption; false on a failed write.
BRD_HIDDEN bool brd_write_all(int fd, const char *p, size_t n);

// The library's own names of debug and debugcb (brd_debug.cc says why).
extern "C" BRD_HIDDEN int debug_level;
extern "C" BRD_HIDDEN brd_debugcb_t debug_output;

// A printable stand-in for a missing name.
static inline const char *brd_or_unknown(const char *s) { return s ? s : "?"; }

#endif

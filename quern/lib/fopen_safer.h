/* fopen that never leaves the new stream on standard input, output or error,
 * so a later write to descriptor 1 cannot land in a file the program opened. */
#ifndef QUERN_FOPEN_SAFER_H
#define QUERN_FOPEN_SAFER_H

#include <stdio.h>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

/* As fopen; null with errno set on failure. */
FILE *fopen_safer(const char *file, const char *mode);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

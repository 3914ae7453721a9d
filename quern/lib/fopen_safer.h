/* fopen that never leaves the new stream on standard input, output or error,
 * so a later write to descriptor 1 cannot land in a file the program opened. */
#ifndef QUERN_FOPEN_SAFER_H
#define QUERN_FOPEN_SAFER_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* As fopen; null with errno set on failure. */
FILE *fopen_safer(const char *file, const char *mode);

#ifdef __cplusplus
}
#endif

#endif

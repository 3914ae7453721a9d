// The end of a program's standard output. What is still buffered is written
// and the stream closed here, so that a full disk, a closed descriptor or a
// device that refuses the bytes is reported instead of passing for success.
#ifndef SUITE_CLI_OUTPUT_H
#define SUITE_CLI_OUTPUT_H

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Returns status when everything reached standard output, else prints
// "PROGRAM: writing the output: REASON" and returns 1. A standard output that
// was closed before the program started is no failure when nothing was
// written to it. earlier is the error number of a write the program saw fail
// on the way (its own flushes), 0 if none.
inline int finish_stdout(const char *program, int status, int earlier = 0) {
    bool pending = __fpending(stdout) != 0;
    bool failed_before = std::ferror(stdout) != 0 || earlier != 0;
    errno = 0;
    bool close_failed = std::fclose(stdout) != 0;
    int why = errno;
    if (!failed_before && !(close_failed && (pending || why != EBADF))) return status;
    // an earlier failed write is usually repeated by the close, which then
    // says why; otherwise the reason is gone
    if (close_failed && why) earlier = why;
    std::fprintf(stderr, "%s: writing the output: %s\n", program, earlier ? std::strerror(earlier) : "a write failed");
    return 1;
}

#endif

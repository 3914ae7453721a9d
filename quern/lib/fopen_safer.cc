#include "fopen_safer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FILE *fopen_safer(const char *file, const char *mode) {
    FILE *fp = fopen(file, mode);
    if (!fp) return nullptr;

    int fd = fileno(fp);
    if (fd > STDERR_FILENO) return fp;

    // the stream took a standard descriptor that was closed: move it to one
    // at least 3 and leave the standard slot free again
    int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0) {
        int e = errno;
        fclose(fp);
        errno = e;
        return nullptr;
    }
    if (fclose(fp) != 0 || !(fp = fdopen(moved, mode))) {
        int e = errno;
        close(moved);
        errno = e;
        return nullptr;
    }
    return fp;
}

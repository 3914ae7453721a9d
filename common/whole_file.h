// A file written whole: under a temporary name in its folder (a dot, its
// name and six random characters, so that a listing or a glob of the
// folder passes it over) and renamed over its name once complete, so that a
// file found under the name is never a part. It gets the permissions a file
// created by name would have: 0666 less the umask.
#ifndef SUITE_WHOLE_FILE_H
#define SUITE_WHOLE_FILE_H

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace cli {

// Creates the temporary file for path and gives its descriptor (closed on
// exec), its name in *temp; -1 with errno.
inline int whole_file_begin(const std::string &path, std::string *temp) {
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    *temp = path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
    const int fd = mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        const int why = errno;
        close(fd);
        unlink(temp->c_str());
        errno = why;
        return -1;
    }
    return fd;
}

// Puts the temporary file, written and closed, under path: true, or false
// with errno and the temporary removed.
inline bool whole_file_finish(const std::string &temp, const std::string &path) {
    if (rename(temp.c_str(), path.c_str()) == 0) return true;
    const int why = errno;
    unlink(temp.c_str());
    errno = why;
    return false;
}

// Takes the temporary file back (a write or its close failed); errno is kept.
inline void whole_file_abandon(const std::string &temp) {
    const int why = errno;
    unlink(temp.c_str());
    errno = why;
}

// The whole text under path: true, or false with errno and nothing left
// behind (a file already under path is then as it was).
inline bool write_whole_file(const std::string &path, const std::string &text) {
    std::string temp;
    const int fd = whole_file_begin(path, &temp);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = write(fd, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            const int why = errno;
            close(fd);
            errno = why;
            whole_file_abandon(temp);
            return false;
        }
        off += size_t(w);
    }
    if (close(fd) != 0) {
        whole_file_abandon(temp);
        return false;
    }
    return whole_file_finish(temp, path);
}

}  // namespace cli

#endif

// File types, path components, absolute paths, base names and trimming.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "brd_util.h"
#include "vaduze.h"

namespace {

bool stat_path(const char *path, struct stat *st) { return path && stat(path, st) == 0; }

// The current directory, however long.
bool current_dir(std::string *out) {
    std::string buf(4096, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            // The buffer is padded with zeros, so it is copied only up to the first one.
            out->assign(buf.c_str());
            return true;
        }
        // ERANGE means the buffer was too small, so it doubles from 4096 bytes; the last attempt
        // is made with 32 MiB. Other errors end the search at once.
        if (errno != ERANGE || buf.size() > (1u << 24)) return false;
        buf.resize(buf.size() * 2);
    }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

extern "C" {

int brd_isfile(const char *path) {
    struct stat st;
    if (!stat_path(path, &st)) return -1;
    if (S_ISREG(st.st_mode)) return 1;
    if (S_ISLNK(st.st_mode)) return 2;
    return -2;
}

int brd_isfifo(const char *path) {
    struct stat st;
    if (!stat_path(path, &st)) return -1;
    return S_ISFIFO(st.st_mode) ? 1 : -2;
}

int brd_isdir(const char *path) {
    struct stat st;
    if (!stat_path(path, &st)) return -1;
    return S_ISDIR(st.st_mode) ? 1 : -2;
}

bool brd_isexecutable(const char *path) {
    struct stat st;
    if (!stat_path(path, &st)) return false;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    // Tests the permission bits of owner, group and others together, so true does not mean that
    // the calling process itself may execute the file.
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

void brd_parsepath(const char *path, tlist *list, void *mm) {
    if (!path || !list) return;
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.')) {
            // empty components and "." name nothing
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            // The list may hold components from before this call, and a leading ".." removes one
            // of those. For "/a/b/../c" on an empty list, b is pushed and popped again, leaving a
            // and c.
            void *last = tlist_pop(list);
            if (last && list->free_func) list->free_func(last);
        } else {
            char *part = (char *)vaduze_alloc(mm, n + 1);
            memcpy(part, p, n);
            part[n] = '\0';
            tlist_push(list, part);
        }
        if (!end) break;
        p = end + 1;
    }
}

// The result is joined but not normalised: "../x" in /a/b gives "/a/b/../x", which brd_parsepath
// then reduces to a and x.
char *brd_abspath(const char *path, void *mm) {
    if (!path) return nullptr;
    if (path[0] == '/') return vaduze_strdup(mm, path);
    std::string cwd;
    if (!current_dir(&cwd)) return nullptr;
    std::string abs = cwd + "/" + path;
    return vaduze_strdup(mm, abs.c_str());
}

const char *brd_basename(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    // The result points into path, and a trailing slash gives an empty text.
    return slash ? slash + 1 : path;
}

char *brd_trim(char *text) {
    if (!text) return nullptr;
    while (blank(*text)) text++;
    // Text made up of blanks is already at its terminator here, so end equals text and the result
    // is empty.
    char *end = text + strlen(text);
    while (end > text && blank(end[-1])) end--;
    *end = '\0';
    return text;
}

}  // extern "C"

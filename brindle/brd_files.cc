// Directories, whole-file reading and writing, and copying. Every descriptor
// and directory handle opened here is closed before the call returns.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "brd_internal.h"
#include "brd_util.h"
#include "vaduze.h"
#include "xstr.h"

namespace {

constexpr size_t kReadLimit = 100000000;
constexpr size_t kCopyBlock = 8192;

// The names in a directory without "." and ".."; false when it cannot be read.
bool list_dir(const char *path, std::vector<std::string> *names) {
    DIR *d = opendir(path);
    if (!d) return false;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        names->emplace_back(e->d_name);
        errno = 0;
    }
    bool ok = errno == 0;
    closedir(d);
    return ok;
}

enum class Removal { removed, kept, failed };

// A directory that keeps a skipped entry (directly or deeper down) counts as
// done; any other reason for it to remain is a failure.
Removal remove_tree(const std::string &path, const char *skip) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Removal::failed;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 ? Removal::removed : Removal::failed;

    // The names are read before anything is removed, so no handle stays open
    // during the descent.
    std::vector<std::string> names;
    if (!list_dir(path.c_str(), &names)) return Removal::failed;
    bool kept = false;
    for (const std::string &name : names) {
        if (skip && name == skip) {
            kept = true;
            continue;
        }
        Removal r = remove_tree(path + "/" + name, skip);
        if (r == Removal::failed) return Removal::failed;
        if (r == Removal::kept) kept = true;
    }
    if (rmdir(path.c_str()) == 0) return Removal::removed;
    if (kept && (errno == ENOTEMPTY || errno == EEXIST)) return Removal::kept;
    return Removal::failed;
}

}  // namespace

extern "C" {

int brd_mkdir_mode(const char *path, mode_t mode) {
    if (!path) return -2;
    vaduze *mm = vaduze_create();
    int rc = 0;
    char *abs = brd_abspath(path, mm);
    if (!abs) {
        rc = -2;
    } else {
        tlist *parts = tlist_create(nullptr, mm);
        brd_parsepath(abs, parts, mm);
        xstr *prefix = xstr_create("", mm);
        tlist_reset(parts);
        while (const char *part = (const char *)tlist_iter_inc(parts)) {
            xstr_append_char(prefix, '/');
            xstr_append(prefix, part);
            struct stat st;
            if (stat(prefix->s, &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    rc = -1;
                    break;
                }
                continue;
            }
            if (mkdir(prefix->s, mode) != 0) {
                // another process may have made it meanwhile
                if (errno == EEXIST && stat(prefix->s, &st) == 0 && S_ISDIR(st.st_mode)) continue;
                rc = -2;
                break;
            }
            // mkdir applies the umask; the caller asked for exactly this mode
            if (chmod(prefix->s, mode) != 0) {
                rc = -2;
                break;
            }
        }
    }
    vaduze_destroy(mm);
    return rc;
}

int brd_rmdir(const char *path, const char *skip) {
    if (!path || !*path) return 0;
    if (skip && !*skip) skip = nullptr;
    return remove_tree(path, skip) != Removal::failed;
}

tlist *brd_ls(const char *path, void *mm) {
    tlist *list = tlist_create(vaduze_free, mm);
    std::vector<std::string> names;
    if (!path || !list_dir(path, &names)) return list;
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string &name : names) tlist_push(list, vaduze_strdup(list, name.c_str()));
    return list;
}

char *brd_readfile(const char *path, void *mm) {
    if (!path) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (unsigned long long)st.st_size > kReadLimit) {
        close(fd);
        return nullptr;
    }

    size_t cap = 4096, len = 0;
    char *buf = (char *)vaduze_alloc(mm, cap);
    bool ok = true;
    for (;;) {
        // one byte is always left for the terminator
        if (len + 1 >= cap) {
            buf = (char *)vaduze_realloc(buf, cap * 2, nullptr);
            cap *= 2;
        }
        ssize_t n = read(fd, buf + len, cap - len - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        len += (size_t)n;
        if (len > kReadLimit) {
            ok = false;
            break;
        }
    }
    close(fd);
    if (!ok) {
        vaduze_free(buf);
        return nullptr;
    }
    memset(buf + len, 0, cap - len);
    return buf;
}

int brd_writefile(const char *path, const char *text) {
    FILE *f = path ? fopen(path, "w") : nullptr;
    if (!f) {
        dbg(3, "fopen(%s): %s\n", brd_or_unknown(path), strerror(path ? errno : EINVAL));
        return -1;
    }
    size_t n = text ? strlen(text) : 0;
    bool ok = fwrite(text ? text : "", 1, n, f) == n;
    // a full disk often shows only when the buffer is flushed
    if (fclose(f) != 0) ok = false;
    if (!ok) return -1;
    return n > (size_t)INT32_MAX ? INT32_MAX : (int)n;
}

int brd_copyfile(const char *src, const char *dst) {
    struct stat sst;
    if (!src || !dst || stat(src, &sst) != 0) return -1;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -2;
    // Opened without truncation first: when dst is src itself, truncating
    // would destroy the data before it is read.
    int out = open(dst, O_WRONLY | O_CREAT | O_CLOEXEC, sst.st_mode & 07777);
    if (out < 0) {
        close(in);
        return -3;
    }
    struct stat dst_st, src_st;
    if (fstat(in, &src_st) != 0 || fstat(out, &dst_st) != 0 ||
        (src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) ||
        (S_ISREG(dst_st.st_mode) && ftruncate(out, 0) != 0)) {
        close(in);
        close(out);
        return -3;
    }

    int rc = 0;
    char block[kCopyBlock];
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = -4;
            break;
        }
        if (n == 0) break;
        if (!brd_write_all(out, block, (size_t)n)) {
            rc = -5;
            break;
        }
    }
    close(in);
    // a write that fails late (full disk, network file system) shows at close
    if (close(out) != 0 && rc == 0) rc = -5;
    return rc;
}

}  // extern "C"

bool brd_write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// brindle file, path, time and process helpers. Allocated results (paths,
// lists, file contents) live in the memory pool the caller names.
#ifndef BRD_UTIL_H
#define BRD_UTIL_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include "tlist.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

// File types, all through stat (links are followed).
// 1 regular file, 2 symbolic link, -2 other type, -1 cannot stat.
int brd_isfile(const char *path);
// 1 FIFO, -2 other, -1 cannot stat.
int brd_isfifo(const char *path);
// 1 directory, -2 other, -1 cannot stat.
int brd_isdir(const char *path);
// A regular file (or link) with any execute bit set.
bool brd_isexecutable(const char *path);

// Appends the components of path to list, each a text in mm: empty
// components and "." are skipped, ".." removes the last component (freed
// through the list's free function).
void brd_parsepath(const char *path, tlist *list, void *mm);
// path itself when absolute, else the current directory, "/" and path; null
// when the current directory cannot be read.
char *brd_abspath(const char *path, void *mm);
// The text after the last "/", or path itself.
const char *brd_basename(const char *path);

// Creates path and its missing parents with exactly mode (the umask does not
// narrow it). 0 when every component exists as a directory, -1 when one
// exists as something else, -2 when one cannot be created.
int brd_mkdir_mode(const char *path, mode_t mode);
// Removes path, recursively for a directory (links are removed, never
// followed). Entries named skip are kept at every level. 1 when path is gone,
// or remains only because of kept entries; 0 otherwise.
int brd_rmdir(const char *path, const char *skip);
// The names in a directory without "." and "..", in version order
// ("f2" before "f10"), each a text in mm; an unreadable directory gives an
// empty list.
tlist *brd_ls(const char *path, void *mm);
// The whole file as a terminated text in mm; null when it cannot be opened,
// a read fails or it holds more than 100000000 bytes.
char *brd_readfile(const char *path, void *mm);
// Writes text into path (truncating it): the number of bytes written, -1 when
// the file cannot be opened or written.
int brd_writefile(const char *path, const char *text);
// Copies src to dst (created with src's mode bits). 0 on success, -1 src
// cannot be stat'ed, -2 src cannot be opened, -3 dst cannot be created (or is
// src itself), -4 read error, -5 write error.
int brd_copyfile(const char *src, const char *dst);

// The current time, or zero when the clock cannot be read.
void brd_timenow(struct timeval *tv);
// now - then in microseconds when now is later, else 0; at most UINT32_MAX.
uint32_t brd_timediff(const struct timeval *now, const struct timeval *then);

// Turns the process into a daemon: detached from its terminal and session,
// standard descriptors on /dev/null, output through the system log, the PID
// written into pidfile (when given and not empty). Fatal conditions end the
// process through _die.
void brd_daemonize(const char *progname, const char *pidfile);

// Skips leading spaces, tabs and newlines and cuts the trailing ones, inside
// the same buffer; returns the first kept character.
char *brd_trim(char *text);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

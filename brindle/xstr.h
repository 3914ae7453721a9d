// xstr: a growable text in a memory pool. s is always terminated; len is its
// length and a the bytes allocated for it.
#ifndef XSTR_H
#define XSTR_H

#include <stddef.h>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xstr {
    char *s;
    size_t len;
    size_t a;
} xstr;

// A new string holding a copy of text (null means "") in the pool of mm.
xstr *xstr_create(const char *text, void *mm);
// Texts may point into the string's own buffer.
void xstr_set(xstr *xs, const char *text);
void xstr_append(xstr *xs, const char *text);
void xstr_append_size(xstr *xs, const char *text, size_t n);
void xstr_append_char(xstr *xs, char c);
void xstr_free(xstr *xs);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

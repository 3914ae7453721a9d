/*
 * Wraps malloc and calloc so that a null result, or an array size that would overflow, ends in
 * xalloc_die().
 */
#include "xalloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void xalloc_die() {
    std::fputs("memory exhausted\n", stderr);
    std::exit(EXIT_FAILURE);
}

void *xmalloc(size_t n) {
    // malloc(0) may legitimately answer null; that is not exhaustion
    void *p = std::malloc(n ? n : 1);
    if (!p) xalloc_die();
    return p;
}

void *xcalloc(size_t n, size_t s) {
    // Dividing tests the product without computing it, since n * s could wrap.
    if (s != 0 && n > SIZE_MAX / s) xalloc_die();
    if (n == 0 || s == 0) n = s = 1;
    void *p = std::calloc(n, s);
    if (!p) xalloc_die();
    return p;
}

// Failing allocators: they either return usable memory or end the process
// with "memory exhausted", so callers never test for a null pointer.
#pragma once

#include <cstddef>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

// Prints "memory exhausted" on standard error and exits with status 1.
[[noreturn]] void xalloc_die();

// malloc that never returns null; a request for 0 bytes still yields a
// distinct block that may be freed.
void *xmalloc(size_t n);

// calloc of n elements of s bytes each, zero-filled; a product that does not
// fit a size_t counts as exhaustion.
void *xcalloc(size_t n, size_t s);

// A new block of n + 1 bytes: the n bytes at p followed by a zero byte.
// Release it with free().
char *xmemdup0(const void *p, size_t n);
#pragma GCC visibility pop

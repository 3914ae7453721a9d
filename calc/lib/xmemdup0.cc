#include <cstdint>
#include <cstring>

#include "xalloc.h"

char *xmemdup0(const void *p, size_t n) {
    // n + 1 would wrap to 0 and hand back a block too small for the copy
    if (n == SIZE_MAX) xalloc_die();
    char *q = static_cast<char *>(xmalloc(n + 1));
    if (n) std::memcpy(q, p, n);
    q[n] = '\0';
    return q;
}

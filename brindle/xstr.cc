// Growable texts. The buffer grows by doubling; a text taken from the
// string's own buffer stays valid while the buffer moves.
#include <cstdint>
#include <cstring>

#include "brd_internal.h"
#include "vaduze.h"
#include "xstr.h"

namespace {

constexpr size_t kMinAlloc = 16;

// The range covers all a allocated bytes, not just the len in use. Addresses are compared as
// integers because the order of pointers into unrelated objects is unspecified.
bool inside(const xstr *xs, const char *p) {
    auto b = (uintptr_t)xs->s, q = (uintptr_t)p;
    return q >= b && q < b + xs->a;
}

void reserve(xstr *xs, size_t need) {
    if (need <= xs->a) return;
    // Asked for 40 bytes, a 16-byte buffer goes to 32, then 64. Past half of SIZE_MAX it takes
    // need itself, since doubling would wrap.
    size_t a = xs->a ? xs->a : kMinAlloc;
    while (a < need) a = a > SIZE_MAX / 2 ? need : a * 2;
    xs->s = (char *)vaduze_realloc(xs->s, a, nullptr);
    xs->a = a;
}

}  // namespace

extern "C" {

xstr *xstr_create(const char *text, void *mm) {
    xstr *xs = (xstr *)vaduze_alloc(mm, sizeof(xstr));
    size_t n = text ? strlen(text) : 0;
    xs->a = n + 1 > kMinAlloc ? n + 1 : kMinAlloc;
    xs->s = (char *)vaduze_alloc(xs, xs->a);
    if (n) memcpy(xs->s, text, n);
    xs->s[n] = '\0';
    xs->len = n;
    return xs;
}

void xstr_set(xstr *xs, const char *text) {
    if (!xs) return;
    if (!text) text = "";
    size_t n = strlen(text);
    if (inside(xs, text)) {
        // A text in the buffer is a tail of it, so it already fits; it may overlap its
        // destination, hence memmove.
        memmove(xs->s, text, n + 1);
    } else {
        reserve(xs, n + 1);
        memcpy(xs->s, text, n + 1);
    }
    xs->len = n;
}

void xstr_append_size(xstr *xs, const char *text, size_t n) {
    if (!xs || !text || !n) return;
    // Keeps len + n + 1 below from wrapping to a small size.
    if (n > SIZE_MAX - xs->len - 1) die("Out of memory");
    if (inside(xs, text)) {
        // Growing frees the old buffer and leaves text dangling, so its offset is kept.
        size_t off = (size_t)(text - xs->s);
        reserve(xs, xs->len + n + 1);
        text = xs->s + off;
    } else {
        reserve(xs, xs->len + n + 1);
    }
    memmove(xs->s + xs->len, text, n);
    xs->len += n;
    xs->s[xs->len] = '\0';
}

void xstr_append(xstr *xs, const char *text) {
    if (text) xstr_append_size(xs, text, strlen(text));
}

void xstr_append_char(xstr *xs, char c) { xstr_append_size(xs, &c, 1); }

void xstr_free(xstr *xs) {
    if (!xs) return;
    // s goes first, as it is read through xs.
    vaduze_free(xs->s);
    vaduze_free(xs);
}

}  // extern "C"

// Memory pools. A pool is one block: a header tagged as a pool (which is also
// the head of the chunk list) followed by the pool record. An allocation is
// one block: a chunk header followed by the data. A pointer is taken for a
// pool or an allocation only when the header just before it says so; tags are
// cleared on release, so a second release is caught as misuse.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brd_internal.h"
#include "vaduze.h"

namespace {

constexpr size_t kHeader = sizeof(mmchunk);
// malloc aligns the block, and a header that is a multiple of the strictest alignment passes that
// on to the data behind it.
static_assert(kHeader % alignof(max_align_t) == 0, "data after a header must stay aligned");

mmchunk *header_of(const void *p) { return (mmchunk *)((char *)p - kHeader); }

// The header and the pool record must point at each other and both carry the tag. The header is
// read from the kHeader bytes before mm, so those bytes must be readable.
bool live_pool(const vaduze *mm) {
    const mmchunk *h = header_of(mm);
    return h->tag == VADUZE_POOL_TAG && h->mgr == mm && mm->tag == VADUZE_POOL_TAG && mm->first == h;
}

bool is_chunk(const void *p) {
    const mmchunk *h = header_of(p);
    return h->tag == VADUZE_CHUNK_TAG && h->mgr && live_pool(h->mgr);
}

bool is_pool(const void *p) { return live_pool((const vaduze *)p); }

// Allocations are tried first and lead to their pool through mgr, which lets any live allocation
// stand for its pool. The release flag only selects the message; die does not return.
vaduze *resolve(void *mgr_or_mem, bool release, const char *cfile, unsigned int cline) {
    if (mgr_or_mem) {
        if (is_chunk(mgr_or_mem)) return header_of(mgr_or_mem)->mgr;
        if (is_pool(mgr_or_mem)) return (vaduze *)mgr_or_mem;
    }
    if (release)
        die("Requested deallocation of invalid space (called from %s:%u)", brd_or_unknown(cfile), cline);
    die("Requested allocation in invalid space (called from %s:%u)", brd_or_unknown(cfile), cline);
}

void *alloc_in(vaduze *mm, size_t size, const char *cfile, unsigned int cline) {
    // Without this test kHeader + size could wrap round to a tiny block.
    if (size > SIZE_MAX - kHeader) die("Out of memory (called from %s:%u)", brd_or_unknown(cfile), cline);
    mmchunk *c = (mmchunk *)malloc(kHeader + size);
    if (!c) die("Out of memory (called from %s:%u)", brd_or_unknown(cfile), cline);
    c->tag = VADUZE_CHUNK_TAG;
    c->mgr = mm;
    c->alloc = size;
    // Only the pointer is kept, so the file name must outlive the chunk, as a string literal does.
    c->cfile = cfile;
    c->cline = cline;
    c->next = nullptr;
    c->prev = mm->last;
    // The pool's head is itself on the list, so last is non-null even in an empty pool and
    // appending needs no special case.
    mm->last->next = c;
    mm->last = c;
    // Counts the requested data bytes, not the headers.
    mm->totalloc += size;
    return c + 1;
}

}  // namespace

// The header of an allocation; anything else stops the process (reported
// from the public function that was called).
#define CHECKED_CHUNK(mem) (brd_assert((mem) && is_chunk(mem)), header_of(mem))

extern "C" {

vaduze *vaduze_create(void) {
    char *block = (char *)malloc(kHeader + sizeof(vaduze));
    if (!block) die("Out of memory");
    mmchunk *head = (mmchunk *)block;
    vaduze *mm = (vaduze *)(block + kHeader);
    // Zeroing also clears the head's next link, which marks an empty chunk list.
    memset(head, 0, kHeader);
    head->tag = VADUZE_POOL_TAG;
    head->mgr = mm;
    mm->tag = VADUZE_POOL_TAG;
    mm->first = head;
    mm->last = head;
    mm->totalloc = 0;
    return mm;
}

void *_vaduze_alloc(void *mgr_or_mem, size_t size, const char *cfile, unsigned int cline) {
    return alloc_in(resolve(mgr_or_mem, false, cfile, cline), size, cfile, cline);
}

void *_vaduze_zalloc(void *mgr_or_mem, size_t size, const char *cfile, unsigned int cline) {
    void *p = alloc_in(resolve(mgr_or_mem, false, cfile, cline), size, cfile, cline);
    memset(p, 0, size);
    return p;
}

// Moves the data to a new block every time, even when shrinking, so mem is invalid afterwards. A
// non-null mgr_or_mem can move it to another pool.
void *_vaduze_realloc(void *mem, size_t size, void *mgr_or_mem, const char *cfile, unsigned int cline) {
    mmchunk *old = CHECKED_CHUNK(mem);
    vaduze *mm = mgr_or_mem ? resolve(mgr_or_mem, false, cfile, cline) : old->mgr;
    // A size of 0 means keep the old size; it does not free.
    if (size == 0) size = old->alloc;
    void *p = alloc_in(mm, size, cfile, cline);
    // Copies the smaller size: growing 100 bytes to 200 copies 100 and leaves the rest
    // uninitialised.
    memcpy(p, mem, size < old->alloc ? size : old->alloc);
    vaduze_free(mem);
    return p;
}

void *_vaduze_copy(void *mem, void *mgr_or_mem, const char *cfile, unsigned int cline) {
    mmchunk *src = CHECKED_CHUNK(mem);
    vaduze *mm = mgr_or_mem ? resolve(mgr_or_mem, false, cfile, cline) : src->mgr;
    void *p = alloc_in(mm, src->alloc, cfile, cline);
    // A flat byte copy: pointers inside the data still refer to the original's targets.
    memcpy(p, mem, src->alloc);
    return p;
}

char *_vaduze_strdup(void *mgr_or_mem, const char *s, const char *cfile, unsigned int cline) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char *p = (char *)_vaduze_alloc(mgr_or_mem, n + 1, cfile, cline);
    memcpy(p, s, n + 1);
    return p;
}

char *_vaduze_sprintf(void *mgr_or_mem, const char *cfile, unsigned int cline, const char *fmt, ...) {
    constexpr size_t kSize = 8192;
    // The block keeps its full 8192 bytes however short the text is, and longer output is cut to
    // 8191 characters.
    char *p = (char *)_vaduze_alloc(mgr_or_mem, kSize, cfile, cline);
    p[0] = '\0';
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(p, kSize, fmt, ap);
        va_end(ap);
    }
    return p;
}

void vaduze_free(void *mem) {
    mmchunk *c = CHECKED_CHUNK(mem);
    vaduze *mm = c->mgr;
    // Every chunk has a predecessor, if only the pool's head, so prev needs no null test.
    c->prev->next = c->next;
    if (c->next)
        c->next->prev = c->prev;
    else
        mm->last = c->prev;
    mm->totalloc -= c->alloc;
    c->tag = 0;
    c->mgr = nullptr;
    free(c);
}

void vaduze_destroy_(void *mgr_or_mem, const char *cfile, unsigned int cline) {
    // Any allocation may be passed, and its whole pool is destroyed with it. No free functions run
    // for the contents.
    vaduze *mm = resolve(mgr_or_mem, true, cfile, cline);
    brd_assert(mm->tag == VADUZE_POOL_TAG);
    dbg(12, "%p: freeing\n", (void *)mm);
    mmchunk *head = mm->first;
    for (mmchunk *c = head->next; c;) {
        mmchunk *next = c->next;
        c->tag = 0;
        free(c);
        c = next;
    }
    head->tag = 0;
    mm->tag = 0;
    // The head and the pool record share one block, so this releases both and must come last.
    free(head);
}

void vaduze_summary(void *mgr_or_mem, int dbglevel) {
    brd_assert(mgr_or_mem && (is_chunk(mgr_or_mem) || is_pool(mgr_or_mem)));
    vaduze *mm = resolve(mgr_or_mem, false, __FILE__, __LINE__);
    dbg(dbglevel, "--- VADUZE MEMORY SUMMARY START (%p) ---\n", (void *)mm);
    dbg(dbglevel, "--- total memory allocated: %zu bytes\n", mm->totalloc);
    // Starts after the head, which carries no caller data.
    for (mmchunk *c = mm->first->next; c; c = c->next)
        dbg(dbglevel, "  %p: %zuB for %s:%u\n", (void *)(c + 1), c->alloc, brd_or_unknown(c->cfile), c->cline);
    dbg(dbglevel, "--- VADUZE MEMORY SUMMARY END (%p) ---\n", (void *)mm);
}

}  // extern "C"

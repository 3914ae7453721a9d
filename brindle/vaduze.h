// vaduze: memory pools. Every allocation belongs to a pool and records the
// source location that made it; allocations are freed one by one or all at
// once with their pool. Any allocation stands in for its pool, so a routine
// given one object can allocate more in the same pool.
//
// Pools are recognised only by the headers this module writes in front of
// pools and allocations, never by what a caller stored in its data. Misuse (a
// pointer that is neither) and exhaustion end the process through _die.
#ifndef VADUZE_H
#define VADUZE_H

#include <stddef.h>
#include <stdint.h>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

#define VADUZE_POOL_TAG 0xbabba777u
#define VADUZE_CHUNK_TAG 0xabba1234u

#ifdef __cplusplus
#define VADUZE_ALIGNED alignas(max_align_t)
#else
#define VADUZE_ALIGNED _Alignas(max_align_t)
#endif

typedef struct vaduze vaduze;

// The header in front of every allocation's data (and, tagged as a pool, in
// front of every pool record, where it also serves as the head of the chunk
// list). Its size keeps the data maximally aligned.
typedef struct mmchunk {
    VADUZE_ALIGNED uint32_t tag;
    vaduze *mgr;
    struct mmchunk *next;
    struct mmchunk *prev;
    const char *cfile;
    unsigned int cline;
    size_t alloc;
} mmchunk;

struct vaduze {
    uint32_t tag;
    mmchunk *first;  // the list head; it holds no data
    mmchunk *last;
    size_t totalloc;  // bytes in live allocations
};

vaduze *vaduze_create(void);
void *_vaduze_alloc(void *mgr_or_mem, size_t size, const char *cfile, unsigned int cline);
void *_vaduze_zalloc(void *mgr_or_mem, size_t size, const char *cfile, unsigned int cline);
// A new allocation holding mem's contents (cut to size; 0 keeps mem's size) in
// the pool of mgr_or_mem, or in mem's pool when that is null; mem is freed.
void *_vaduze_realloc(void *mem, size_t size, void *mgr_or_mem, const char *cfile, unsigned int cline);
void *_vaduze_copy(void *mem, void *mgr_or_mem, const char *cfile, unsigned int cline);
char *_vaduze_strdup(void *mgr_or_mem, const char *s, const char *cfile, unsigned int cline);
// Formats into a new 8192-byte allocation; longer results are cut to 8191
// characters.
char *_vaduze_sprintf(void *mgr_or_mem, const char *cfile, unsigned int cline, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void vaduze_free(void *mem);
void vaduze_destroy_(void *mgr_or_mem, const char *cfile, unsigned int cline);
// Reports the live allocations of the pool through the debug output.
void vaduze_summary(void *mgr_or_mem, int dbglevel);

#define vaduze_alloc(mm, size) _vaduze_alloc((mm), (size), __FILE__, __LINE__)
#define vaduze_zalloc(mm, size) _vaduze_zalloc((mm), (size), __FILE__, __LINE__)
#define vaduze_realloc(mem, size, mm) _vaduze_realloc((mem), (size), (mm), __FILE__, __LINE__)
#define vaduze_copy(mem, mm) _vaduze_copy((mem), (mm), __FILE__, __LINE__)
#define vaduze_strdup(mm, s) _vaduze_strdup((mm), (s), __FILE__, __LINE__)
#define vaduze_sprintf(mm, ...) _vaduze_sprintf((mm), __FILE__, __LINE__, __VA_ARGS__)
#define vaduze_destroy(mm) vaduze_destroy_((mm), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

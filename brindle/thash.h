// thash: a hash table in a memory pool that grows as it fills. In text-key
// mode keys are texts copied into the table; otherwise keys are pointers the
// caller keeps alive. Iteration follows insertion order. Values are non-null:
// storing null removes the key. The table owns its values when it has a free
// function.
#ifndef THASH_H
#define THASH_H

#include <stdbool.h>
#include <stddef.h>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t (*thash_hash_fn)(const void *key);
typedef int (*thash_cmp_fn)(const void *a, const void *b);  // 0 when equal
typedef void (*thash_free_fn)(void *value);
// Makes a copy of value in the pool of mm (used by thash_merge).
typedef void *(*thash_copy_fn)(void *value, void *mm);

typedef struct thash_entry {
    void *key;
    void *value;
    size_t hash;
    struct thash_entry *bucket_next;
    struct thash_entry *next;  // insertion order
    struct thash_entry *prev;
} thash_entry;

typedef struct thash {
    size_t size;  // buckets
    size_t used;  // entries
    thash_entry **tbl;
    thash_hash_fn hash_func;
    thash_cmp_fn cmp_func;
    thash_free_fn free_func;
    bool strings_mode;
    void *mm;
    thash_entry *first;
    thash_entry *last;
    thash_entry *iter;  // the entry the iterator returns next
} thash;

// Null hash and compare functions choose text or pointer keys by the mode.
thash *thash_create(thash_hash_fn hash_func, thash_cmp_fn cmp_func, thash_free_fn free_func,
                    bool strings_mode, void *mm);
void *thash_get(const thash *h, const void *key);
// Stores value under key, freeing the value it replaces; returns value.
void *thash_set(thash *h, const void *key, void *value);
// Removes the key and frees its value; false when the key was absent.
bool thash_delete(thash *h, const void *key);
size_t thash_count(const thash *h);
void thash_reset(thash *h);
// The next value, with its key through *key, or null at the end.
void *_thash_iter(thash *h, const void **key);
#define thash_iter(h, keyp) _thash_iter((h), (const void **)(keyp))
// Stores every entry of b in a. With a copy function a gets copies of b's
// values; without one both tables share them (only sound when at most one of
// them frees its values).
void thash_merge(thash *a, thash *b, thash_copy_fn copy_func);
void thash_flush(thash *h);
void thash_free(thash *h);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

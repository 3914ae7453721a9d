// Hash tables: separate chaining over a power-of-two bucket array that doubles
// when the entries reach three quarters of it, and an insertion-ordered list
// of entries for iteration.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "thash.h"
#include "vaduze.h"

namespace {

// Sizes must be powers of two, because a bucket is picked by masking the hash with size - 1.
constexpr size_t kInitialSize = 16;

size_t text_hash(const void *key) {
    // FNV-1a
    uint64_t h = 1469598103934665603ULL;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
        h ^= *p;
        h *= 1099511628211ULL;
    }
    return (size_t)h;
}

int text_cmp(const void *a, const void *b) { return strcmp((const char *)a, (const char *)b); }

// The low bits pick the bucket, and aligned addresses have zeros there, so the upper bits are
// mixed down into them.
size_t pointer_hash(const void *key) {
    uint64_t x = (uint64_t)(uintptr_t)key;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return (size_t)x;
}

int pointer_cmp(const void *a, const void *b) { return a != b; }

// The stored full hash is compared first, so cmp_func runs only for entries whose hash matches.
// With 16 buckets, hashes 5 and 21 share bucket 5 and are told apart without it.
thash_entry *find(const thash *h, const void *key, size_t hash) {
    for (thash_entry *e = h->tbl[hash & (h->size - 1)]; e; e = e->bucket_next)
        if (e->hash == hash && h->cmp_func(e->key, key) == 0) return e;
    return nullptr;
}

// Walks the insertion list, since bucket_next is overwritten on the way, and uses the stored
// hashes, so no key is hashed again. Entries stay where they are in memory; going from 16 to 32
// buckets moves hash 21 from bucket 5 to 21.
void grow(thash *h) {
    size_t size = h->size * 2;
    thash_entry **tbl = (thash_entry **)vaduze_zalloc(h, size * sizeof(thash_entry *));
    for (thash_entry *e = h->first; e; e = e->next) {
        size_t b = e->hash & (size - 1);
        e->bucket_next = tbl[b];
        tbl[b] = e;
    }
    vaduze_free(h->tbl);
    h->tbl = tbl;
    h->size = size;
}

// Takes e out of its chain and the list without freeing it. e must be in the table: the chain walk
// has no end check.
void unlink_entry(thash *h, thash_entry *e) {
    thash_entry **pp = &h->tbl[e->hash & (h->size - 1)];
    while (*pp != e) pp = &(*pp)->bucket_next;
    *pp = e->bucket_next;
    if (e->prev)
        e->prev->next = e->next;
    else
        h->first = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        h->last = e->prev;
    if (h->iter == e) h->iter = e->next;
    h->used--;
}

void release_entry(thash *h, thash_entry *e) {
    if (h->free_func && e->value) h->free_func(e->value);
    // In text mode the key is the table's own copy; a pointer key belongs to the caller.
    if (h->strings_mode) vaduze_free(e->key);
    vaduze_free(e);
}

}  // namespace

extern "C" {

thash *thash_create(thash_hash_fn hash_func, thash_cmp_fn cmp_func, thash_free_fn free_func,
                    bool strings_mode, void *mm) {
    // The zeroed struct starts with iter null, so iteration gives nothing until thash_reset.
    thash *h = (thash *)vaduze_zalloc(mm, sizeof(thash));
    h->strings_mode = strings_mode;
    h->hash_func = hash_func ? hash_func : strings_mode ? text_hash : pointer_hash;
    h->cmp_func = cmp_func ? cmp_func : strings_mode ? text_cmp : pointer_cmp;
    h->free_func = free_func;
    h->mm = mm;
    h->size = kInitialSize;
    h->tbl = (thash_entry **)vaduze_zalloc(h, kInitialSize * sizeof(thash_entry *));
    return h;
}

void *thash_get(const thash *h, const void *key) {
    if (!h || (h->strings_mode && !key)) return nullptr;
    thash_entry *e = find(h, key, h->hash_func(key));
    return e ? e->value : nullptr;
}

void *thash_set(thash *h, const void *key, void *value) {
    if (!h || (h->strings_mode && !key)) return nullptr;
    // A stored value is thus never null, so null from thash_get or _thash_iter cannot stand for
    // one.
    if (!value) {
        thash_delete(h, key);
        return nullptr;
    }
    size_t hash = h->hash_func(key);
    if (thash_entry *e = find(h, key, hash)) {
        // storing the value already held must not free it
        if (e->value != value) {
            void *old = e->value;
            e->value = value;
            if (h->free_func && old) h->free_func(old);
        }
        return value;
    }
    // Three quarters of 16 is 12, so the thirteenth entry grows the table first; the bucket below
    // depends on the new size.
    if (h->used + 1 > h->size / 4 * 3) grow(h);
    thash_entry *e = (thash_entry *)vaduze_alloc(h, sizeof(thash_entry));
    e->key = h->strings_mode ? vaduze_strdup(h, (const char *)key) : (void *)key;
    e->value = value;
    e->hash = hash;
    size_t b = hash & (h->size - 1);
    e->bucket_next = h->tbl[b];
    h->tbl[b] = e;
    e->next = nullptr;
    e->prev = h->last;
    if (h->last)
        h->last->next = e;
    else
        h->first = e;
    h->last = e;
    h->used++;
    return value;
}

bool thash_delete(thash *h, const void *key) {
    if (!h || (h->strings_mode && !key)) return false;
    thash_entry *e = find(h, key, h->hash_func(key));
    if (!e) return false;
    unlink_entry(h, e);
    release_entry(h, e);
    return true;
}

size_t thash_count(const thash *h) { return h ? h->used : 0; }

void thash_reset(thash *h) {
    if (h) h->iter = h->first;
}

// Moves on before returning, so the caller may delete the entry it was just given.
void *_thash_iter(thash *h, const void **key) {
    thash_entry *e = h ? h->iter : nullptr;
    if (!e) {
        if (key) *key = nullptr;
        return nullptr;
    }
    h->iter = e->next;
    if (key) *key = e->key;
    return e->value;
}

// Without a copy_func both tables hold the same value pointers, so at most one of them may free
// them.
void thash_merge(thash *a, thash *b, thash_copy_fn copy_func) {
    if (!a || !b || a == b || a->strings_mode != b->strings_mode) return;
    // Copy everything out of b before touching a: storing into a may free a
    // value that holds b itself.
    std::vector<std::pair<std::string, void *>> texts;
    std::vector<std::pair<void *, void *>> pointers;
    for (thash_entry *e = b->first; e; e = e->next) {
        void *v = copy_func ? copy_func(e->value, a) : e->value;
        if (b->strings_mode)
            texts.emplace_back((const char *)e->key, v);
        else
            pointers.emplace_back(e->key, v);
    }
    // At least one of the two lists is empty, as the mode is the same for all of b. Text keys were
    // copied as std::string, so they outlive b.
    for (auto &kv : texts) thash_set(a, kv.first.c_str(), kv.second);
    for (auto &kv : pointers) thash_set(a, kv.first, kv.second);
}

void thash_flush(thash *h) {
    if (!h) return;
    // The table is emptied before any value is freed, so free_func never meets half-released
    // entries in it. The bucket array keeps its size.
    thash_entry *e = h->first;
    memset(h->tbl, 0, h->size * sizeof(thash_entry *));
    h->first = h->last = h->iter = nullptr;
    h->used = 0;
    while (e) {
        thash_entry *next = e->next;
        release_entry(h, e);
        e = next;
    }
}

void thash_free(thash *h) {
    if (!h) return;
    thash_flush(h);
    vaduze_free(h->tbl);
    vaduze_free(h);
}

}  // extern "C"

// tlist: a doubly linked list of pointers in a memory pool, with one built-in
// iterator. The list owns its elements when it has a free function. Elements
// are non-null (iteration ends at the first null).
#ifndef TLIST_H
#define TLIST_H

#include <stddef.h>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tlist_free_fn)(void *value);

typedef struct tlist_item {
    void *value;
    struct tlist_item *next;
    struct tlist_item *prev;
} tlist_item;

typedef struct tlist {
    tlist_item *head;
    tlist_item *tail;
    tlist_item *current;  // the item the iterator returns next
    size_t size;
    tlist_free_fn free_func;
} tlist;

tlist *tlist_create(tlist_free_fn free_func, void *mm);
// Appends value; returns it.
void *tlist_push(tlist *l, void *value);
// Removes the last element and returns it without freeing it (null when empty).
void *tlist_pop(tlist *l);
// Rewinds the iterator to the first element.
void tlist_reset(tlist *l);
// The next element, or null at the end.
void *tlist_iter_inc(tlist *l);
size_t tlist_size(const tlist *l);
// Frees every element (through the free function) and empties the list.
void tlist_flush(tlist *l);
void tlist_free(tlist *l);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

// Lists: items live in the list's pool; elements are freed only through the
// list's own free function.
#include "tlist.h"
#include "vaduze.h"

extern "C" {

// The zeroed record is already a valid empty list: no head, tail or current item, and size 0.
tlist *tlist_create(tlist_free_fn free_func, void *mm) {
    tlist *l = (tlist *)vaduze_zalloc(mm, sizeof(tlist));
    l->free_func = free_func;
    return l;
}

void *tlist_push(tlist *l, void *value) {
    if (!l) return nullptr;
    // Passing l as the pool argument puts the item in the list's own pool.
    tlist_item *it = (tlist_item *)vaduze_alloc(l, sizeof(tlist_item));
    it->value = value;
    it->next = nullptr;
    it->prev = l->tail;
    if (l->tail)
        l->tail->next = it;
    else
        l->head = it;
    l->tail = it;
    l->size++;
    return value;
}

void *tlist_pop(tlist *l) {
    if (!l || !l->tail) return nullptr;
    tlist_item *it = l->tail;
    // An iterator left on the freed item would dangle; once cleared, it reports the end until
    // tlist_reset.
    if (l->current == it) l->current = nullptr;
    l->tail = it->prev;
    if (l->tail)
        l->tail->next = nullptr;
    else
        l->head = nullptr;
    l->size--;
    void *value = it->value;
    vaduze_free(it);
    return value;
}

void tlist_reset(tlist *l) {
    if (l) l->current = l->head;
}

void *tlist_iter_inc(tlist *l) {
    if (!l || !l->current) return nullptr;
    tlist_item *it = l->current;
    // Moving on before returning lets the caller pop the item just returned without upsetting the
    // iterator.
    l->current = it->next;
    return it->value;
}

size_t tlist_size(const tlist *l) { return l ? l->size : 0; }

void tlist_flush(tlist *l) {
    if (!l) return;
    // detach first: a free function may look at the list
    tlist_item *it = l->head;
    l->head = l->tail = l->current = nullptr;
    l->size = 0;
    while (it) {
        // The link is read now because the item is gone after vaduze_free.
        tlist_item *next = it->next;
        if (l->free_func && it->value) l->free_func(it->value);
        vaduze_free(it);
        it = next;
    }
}

void tlist_free(tlist *l) {
    if (!l) return;
    tlist_flush(l);
    vaduze_free(l);
}

}  // extern "C"

// Bit sets behind one table of operations.
//
// Every bit set starts with the same header: its operation table and a cached
// window of words (cindex, csize, cdata) through which single-bit operations
// run without an indirect call. Bit b lives in word b / 64 at position b % 64.
// The array representation keeps all its words right after the header, so its
// window is the whole set and every in-range bit hits the cache.
//
// Bits of the last word beyond n_bits are always clear; every operation keeps
// them so, which lets count, equality and emptiness work word-wise.
//
// Operations on two or more sets need sets of the same representation and
// size; anything else is a programming error and stops the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

typedef uint64_t bitset_word;
typedef size_t bitset_bindex;  // a bit number or a count of bits
typedef size_t bitset_windex;  // a word number or a count of words

constexpr unsigned BITSET_WORD_BITS = 64;

enum bitset_type {
    BITSET_ARRAY = 0,   // fixed size, one word per 64 bits (the representation built here)
    BITSET_LIST = 1,    // linked blocks, for sparse sets
    BITSET_TABLE = 2,   // table of blocks, for large sets
    BITSET_VARRAY = 3,  // array that grows on demand
};
constexpr int BITSET_TYPE_NUM = 4;

// Wishes passed to bitset_type_choose and bitsetv_create.
enum : unsigned {
    BITSET_FIXED = 1,     // the size never changes
    BITSET_VARIABLE = 2,  // the size may change
    BITSET_DENSE = 4,     // many members
    BITSET_SPARSE = 8,    // few members
    BITSET_FRUGAL = 16,   // prefer small memory
    BITSET_GREEDY = 32,   // prefer speed
};
typedef unsigned bitset_attrs;

struct bitset_vtable;

struct bitset_struct {
    const bitset_vtable *vtable;
    bitset_windex cindex;  // first word of the cached window
    bitset_windex csize;   // words in the window
    bitset_word *cdata;    // the window's words
    bitset_bindex n_bits;
};
typedef bitset_struct *bitset;

// The operation table. Binary and ternary operations write their first
// argument; the *_cmp forms return whether it changed. The destination may be
// any of the sources.
struct bitset_vtable {
    void (*set)(bitset, bitset_bindex);
    void (*reset)(bitset, bitset_bindex);
    bool (*toggle)(bitset, bitset_bindex);           // returns the new state of the bit
    bool (*test)(bitset, bitset_bindex);
    bitset_bindex (*resize)(bitset, bitset_bindex);  // returns the new size
    bitset_bindex (*size)(bitset);
    bitset_bindex (*count)(bitset);
    bool (*empty_p)(bitset);
    void (*ones)(bitset);
    void (*zero)(bitset);
    void (*copy)(bitset dst, bitset src);
    bool (*disjoint_p)(bitset, bitset);
    bool (*equal_p)(bitset, bitset);
    void (*not_)(bitset dst, bitset src);
    bool (*subset_p)(bitset a, bitset b);            // every member of a is in b
    void (*and_)(bitset dst, bitset a, bitset b);
    bool (*and_cmp)(bitset dst, bitset a, bitset b);
    void (*andn)(bitset dst, bitset a, bitset b);    // a & ~b
    bool (*andn_cmp)(bitset dst, bitset a, bitset b);
    void (*or_)(bitset dst, bitset a, bitset b);
    bool (*or_cmp)(bitset dst, bitset a, bitset b);
    void (*xor_)(bitset dst, bitset a, bitset b);
    bool (*xor_cmp)(bitset dst, bitset a, bitset b);
    void (*and_or)(bitset dst, bitset a, bitset b, bitset c);   // (a & b) | c
    bool (*and_or_cmp)(bitset dst, bitset a, bitset b, bitset c);
    void (*andn_or)(bitset dst, bitset a, bitset b, bitset c);  // (a & ~b) | c
    bool (*andn_or_cmp)(bitset dst, bitset a, bitset b, bitset c);
    void (*or_and)(bitset dst, bitset a, bitset b, bitset c);   // (a | b) & c
    bool (*or_and_cmp)(bitset dst, bitset a, bitset b, bitset c);
    // Up to num members in ascending order, from bit *next on; *next becomes
    // the bit after the last one listed (n_bits once the set is exhausted).
    bitset_bindex (*list)(bitset, bitset_bindex *list, bitset_bindex num, bitset_bindex *next);
    // Up to num members in descending order, skipping the *next highest bits;
    // *next becomes the count of high bits passed (n_bits once exhausted).
    bitset_bindex (*list_reverse)(bitset, bitset_bindex *list, bitset_bindex num, bitset_bindex *next);
    void (*free)(bitset);  // null when the set owns nothing beyond its own bytes
    bitset_type type;
};

// Bytes one set of the type and size occupies (header included).
size_t bitset_bytes(bitset_type type, bitset_bindex n_bits);
// Prepares the bitset_bytes(type, n_bits) bytes at bset as an empty set.
bitset bitset_init(bitset bset, bitset_bindex n_bits, bitset_type type);
// The representation that serves the wishes best among those built.
bitset_type bitset_type_choose(bitset_bindex n_bits, bitset_attrs attr);
const char *bitset_type_name(bitset_type type);

// A set of its own allocation; release it with bitset_free.
bitset bitset_alloc(bitset_bindex n_bits, bitset_type type);
bitset bitset_create(bitset_bindex n_bits, bitset_attrs attr);
void bitset_free(bitset bset);

// "<n> bits: {m1, m2, ...}" and a newline.
void bitset_dump(FILE *file, bitset bset);
void debug_bitset(bitset bset);

// Single bits go through the cached window when they can.
inline bool bitset_in_window(bitset b, bitset_bindex bitno, bitset_windex *w) {
    *w = bitno / BITSET_WORD_BITS - b->cindex;
    return bitno / BITSET_WORD_BITS >= b->cindex && *w < b->csize && bitno < b->n_bits;
}
inline bitset_word bitset_mask(bitset_bindex bitno) {
    return bitset_word(1) << (bitno % BITSET_WORD_BITS);
}
inline void bitset_set(bitset b, bitset_bindex bitno) {
    bitset_windex w;
    if (bitset_in_window(b, bitno, &w)) b->cdata[w] |= bitset_mask(bitno);
    else b->vtable->set(b, bitno);
}
inline void bitset_reset(bitset b, bitset_bindex bitno) {
    bitset_windex w;
    if (bitset_in_window(b, bitno, &w)) b->cdata[w] &= ~bitset_mask(bitno);
    else b->vtable->reset(b, bitno);
}
inline bool bitset_toggle(bitset b, bitset_bindex bitno) {
    bitset_windex w;
    if (bitset_in_window(b, bitno, &w)) return (b->cdata[w] ^= bitset_mask(bitno)) & bitset_mask(bitno);
    return b->vtable->toggle(b, bitno);
}
inline bool bitset_test(bitset b, bitset_bindex bitno) {
    bitset_windex w;
    if (bitset_in_window(b, bitno, &w)) return b->cdata[w] & bitset_mask(bitno);
    return b->vtable->test(b, bitno);
}

inline bitset_bindex bitset_resize(bitset b, bitset_bindex n) { return b->vtable->resize(b, n); }
inline bitset_bindex bitset_size(bitset b) { return b->vtable->size(b); }
inline bitset_bindex bitset_count(bitset b) { return b->vtable->count(b); }
inline bool bitset_empty_p(bitset b) { return b->vtable->empty_p(b); }
inline void bitset_ones(bitset b) { b->vtable->ones(b); }
inline void bitset_zero(bitset b) { b->vtable->zero(b); }
inline void bitset_copy(bitset dst, bitset src) { dst->vtable->copy(dst, src); }
inline bool bitset_disjoint_p(bitset a, bitset b) { return a->vtable->disjoint_p(a, b); }
inline bool bitset_equal_p(bitset a, bitset b) { return a->vtable->equal_p(a, b); }
inline void bitset_not(bitset dst, bitset src) { dst->vtable->not_(dst, src); }
inline bool bitset_subset_p(bitset a, bitset b) { return a->vtable->subset_p(a, b); }
inline void bitset_and(bitset d, bitset a, bitset b) { d->vtable->and_(d, a, b); }
inline bool bitset_and_cmp(bitset d, bitset a, bitset b) { return d->vtable->and_cmp(d, a, b); }
inline void bitset_andn(bitset d, bitset a, bitset b) { d->vtable->andn(d, a, b); }
inline bool bitset_andn_cmp(bitset d, bitset a, bitset b) { return d->vtable->andn_cmp(d, a, b); }
inline void bitset_or(bitset d, bitset a, bitset b) { d->vtable->or_(d, a, b); }
inline bool bitset_or_cmp(bitset d, bitset a, bitset b) { return d->vtable->or_cmp(d, a, b); }
inline void bitset_xor(bitset d, bitset a, bitset b) { d->vtable->xor_(d, a, b); }
inline bool bitset_xor_cmp(bitset d, bitset a, bitset b) { return d->vtable->xor_cmp(d, a, b); }
inline void bitset_and_or(bitset d, bitset a, bitset b, bitset c) { d->vtable->and_or(d, a, b, c); }
inline bool bitset_and_or_cmp(bitset d, bitset a, bitset b, bitset c) { return d->vtable->and_or_cmp(d, a, b, c); }
inline void bitset_andn_or(bitset d, bitset a, bitset b, bitset c) { d->vtable->andn_or(d, a, b, c); }
inline bool bitset_andn_or_cmp(bitset d, bitset a, bitset b, bitset c) { return d->vtable->andn_or_cmp(d, a, b, c); }
inline void bitset_or_and(bitset d, bitset a, bitset b, bitset c) { d->vtable->or_and(d, a, b, c); }
inline bool bitset_or_and_cmp(bitset d, bitset a, bitset b, bitset c) { return d->vtable->or_and_cmp(d, a, b, c); }
inline bitset_bindex bitset_list(bitset b, bitset_bindex *list, bitset_bindex num, bitset_bindex *next) {
    return b->vtable->list(b, list, num, next);
}
inline bitset_bindex bitset_list_reverse(bitset b, bitset_bindex *list, bitset_bindex num, bitset_bindex *next) {
    return b->vtable->list_reverse(b, list, num, next);
}
inline bitset_type bitset_type_get(bitset b) { return b->vtable->type; }
#pragma GCC visibility pop

// Bit-set vectors: equally sized bit sets in one allocation, read as a boolean
// matrix whose row i is set i. The vector is an array of set pointers ended by
// a null pointer, with the sets themselves following in the same block.
#pragma once

#include <cstdio>

#include "bitset.h"
#include "calcbits_version.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

typedef bitset *bitsetv;

// n_vecs clear sets of n_bits bits each; stops with "memory exhausted" when
// the block cannot be sized or allocated.
bitsetv bitsetv_alloc(bitset_bindex n_vecs, bitset_bindex n_bits, bitset_type type);
// The same, with the representation chosen from n_bits and the wishes.
bitsetv bitsetv_create(bitset_bindex n_vecs, bitset_bindex n_bits, bitset_attrs attr);
void bitsetv_free(bitsetv v);

void bitsetv_zero(bitsetv v);
void bitsetv_ones(bitsetv v);

// Row j gains every column reachable from j (Warshall's algorithm).
void bitsetv_transitive_closure(bitsetv v);
// The transitive closure, then every row i gains column i.
void bitsetv_reflexive_transitive_closure(bitsetv v);

void bitsetv_dump(FILE *file, const char *title, const char *subtitle, bitsetv v);
void debug_bitsetv(bitsetv v);
void bitsetv_matrix_dump(FILE *file, const char *title, bitsetv v);
#pragma GCC visibility pop

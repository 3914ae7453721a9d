/*
 * Lays out equally sized bit sets inside one zeroed block and runs whole-matrix operations over
 * them. bitsetv_alloc places the pointer array, a closing null pointer and then the sets. The
 * functions that take a vector get no row count and walk the pointers up to that null, so
 * overwriting it would send them past the end. The closures work in place and read row i as the
 * successors of node i.
 */
#include "bitsetv.h"

#include <cstdint>
#include <cstdlib>

#include "xalloc.h"

bitsetv bitsetv_alloc(bitset_bindex n_vecs, bitset_bindex n_bits, bitset_type type) {
    // The size covers the set's header too, so it is nonzero even for n_bits 0 and can serve as a
    // divisor below.
    size_t bytes = bitset_bytes(type, n_bits);
    // bounds the whole block below: pointers, their rounding and the sets
    if (n_vecs >= SIZE_MAX / (bytes + sizeof(bitset))) xalloc_die();

    // the pointer array is padded to a whole number of sets so that every set
    // after it starts on the boundary a set needs
    size_t vector_bytes = (n_vecs + 1) * sizeof(bitset);
    // With 8-byte pointers, 3 rows and 48-byte sets, the 32 pointer bytes become (32 + 47) / 48 *
    // 48 = 48.
    vector_bytes = (vector_bytes + bytes - 1) / bytes * bytes;

    char *block = static_cast<char *>(xcalloc(1, vector_bytes + n_vecs * bytes));
    bitsetv v = reinterpret_cast<bitsetv>(block);
    for (bitset_bindex i = 0; i < n_vecs; i++) {
        v[i] = reinterpret_cast<bitset>(block + vector_bytes + i * bytes);
        bitset_init(v[i], n_bits, type);
    }
    v[n_vecs] = nullptr;
    return v;
}

bitsetv bitsetv_create(bitset_bindex n_vecs, bitset_bindex n_bits, bitset_attrs attr) {
    return bitsetv_alloc(n_vecs, n_bits, bitset_type_choose(n_bits, attr));
}

void bitsetv_free(bitsetv v) {
    if (!v) return;
    // The sets lie inside the block, so just what a representation holds outside it is released
    // here, before the block and the pointers go.
    for (bitset_bindex i = 0; v[i]; i++)
        if (v[i]->vtable->free) v[i]->vtable->free(v[i]);
    std::free(v);
}

void bitsetv_zero(bitsetv v) {
    for (bitset_bindex i = 0; v[i]; i++) bitset_zero(v[i]);
}

void bitsetv_ones(bitsetv v) {
    for (bitset_bindex i = 0; v[i]; i++) bitset_ones(v[i]);
}

void bitsetv_transitive_closure(bitsetv v) {
    // The intermediate node i must be the outer loop: after pass i, row j holds each node
    // reachable through intermediates up to i. For 2->1, 1->0, pass 1 gives row 2 column 0. An i
    // past the last column tests false and merges nothing.
    for (bitset_bindex i = 0; v[i]; i++)
        for (bitset_bindex j = 0; v[j]; j++)
            if (bitset_test(v[j], i)) bitset_or(v[j], v[j], v[i]);
}

void bitsetv_reflexive_transitive_closure(bitsetv v) {
    bitsetv_transitive_closure(v);
    // a vector with more rows than columns has no column for its last rows
    for (bitset_bindex i = 0; v[i]; i++)
        if (i < bitset_size(v[i])) bitset_set(v[i], i);
}

void bitsetv_dump(FILE *file, const char *title, const char *subtitle, bitsetv v) {
    std::fprintf(file, "%s\n", title);
    for (bitset_bindex i = 0; v[i]; i++) {
        std::fprintf(file, "%s %lu\n", subtitle, static_cast<unsigned long>(i));
        bitset_dump(file, v[i]);
    }
    std::fprintf(file, "\n");
}

void debug_bitsetv(bitsetv v) {
    for (bitset_bindex i = 0; v[i]; i++) {
        std::fprintf(stderr, "%lu: ", static_cast<unsigned long>(i));
        debug_bitset(v[i]);
    }
    std::fprintf(stderr, "\n");
}

static void dashes(FILE *file, bitset_bindex count) {
    for (bitset_bindex i = 0; i < count; i++) std::putc('-', file);
}

void bitsetv_matrix_dump(FILE *file, const char *title, bitsetv v) {
    // a vector without rows has no row 0 to take the width from
    bitset_bindex count = v[0] ? bitset_size(v[0]) : 0;

    std::fprintf(file, "%s BEGIN\n", title);

    std::fputs("   ", file);
    // Column 9 prints a blank, column 10 a 1, column 100 a 0 and column 125 a 2.
    for (bitset_bindex i = 0; i < count; i++)
        std::putc(i > 9 ? static_cast<char>('0' + i / 10 % 10) : ' ', file);
    std::putc('\n', file);
    std::fputs("   ", file);
    for (bitset_bindex i = 0; i < count; i++) std::fprintf(file, "%d", static_cast<int>(i % 10));
    std::putc('\n', file);

    std::fputs("  .", file);
    dashes(file, count);
    std::fputs(".\n", file);

    for (bitset_bindex i = 0; v[i]; i++) {
        std::fprintf(file, "%2lu|", static_cast<unsigned long>(i));
        for (bitset_bindex j = 0; j < count; j++) std::putc(bitset_test(v[i], j) ? '1' : ' ', file);
        std::fputs("|\n", file);
    }

    std::fputs("  `", file);
    dashes(file, count);
    std::fputs("'\n", file);

    std::fprintf(file, "%s END\n\n", title);
}

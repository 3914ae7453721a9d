#include "bitset.h"

#include <cstdarg>
#include <cstdlib>

#include "bitset_array.h"
#include "xalloc.h"

void bitset_misuse(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::abort();
}

const char *bitset_type_name(bitset_type type) {
    switch (type) {
    case BITSET_ARRAY: return "array";
    case BITSET_LIST: return "list";
    case BITSET_TABLE: return "table";
    case BITSET_VARRAY: return "varray";
    }
    return "unknown";
}

// Only the array representation is built; asking for another one is a
// programming error that must not turn into a set of the wrong shape.
static void require_built(bitset_type type) {
    if (type != BITSET_ARRAY)
        bitset_misuse("bitset: the %s representation is not available", bitset_type_name(type));
}

size_t bitset_bytes(bitset_type type, bitset_bindex n_bits) {
    require_built(type);
    return abitset_bytes(n_bits);
}

bitset bitset_init(bitset bset, bitset_bindex n_bits, bitset_type type) {
    require_built(type);
    return abitset_init(bset, n_bits);
}

bitset_type bitset_type_choose(bitset_bindex, bitset_attrs) {
    // Every wish is served by the array: it is the only representation built,
    // and the users here (square relation matrices) keep a fixed size.
    return BITSET_ARRAY;
}

bitset bitset_alloc(bitset_bindex n_bits, bitset_type type) {
    size_t bytes = bitset_bytes(type, n_bits);
    return bitset_init(static_cast<bitset>(xcalloc(1, bytes)), n_bits, type);
}

bitset bitset_create(bitset_bindex n_bits, bitset_attrs attr) {
    return bitset_alloc(n_bits, bitset_type_choose(n_bits, attr));
}

void bitset_free(bitset bset) {
    if (!bset) return;
    if (bset->vtable->free) bset->vtable->free(bset);
    std::free(bset);
}

void bitset_dump(FILE *file, bitset bset) {
    std::fprintf(file, "%lu bits: {", static_cast<unsigned long>(bitset_size(bset)));
    bitset_bindex chunk[64], next = 0, n;
    const char *sep = "";
    while ((n = bitset_list(bset, chunk, 64, &next)) > 0) {
        for (bitset_bindex i = 0; i < n; i++) {
            std::fprintf(file, "%s%lu", sep, static_cast<unsigned long>(chunk[i]));
            sep = ", ";
        }
    }
    std::fputs("}\n", file);
}

void debug_bitset(bitset bset) {
    if (bset) bitset_dump(stderr, bset);
}

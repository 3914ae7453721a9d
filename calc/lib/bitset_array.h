// The array representation: a fixed number of bits in words that follow the
// header in the same block. Private to the bit-set library.
#pragma once

#include "bitset.h"

size_t abitset_bytes(bitset_bindex n_bits);
bitset abitset_init(bitset bset, bitset_bindex n_bits);

// Stops the process with a one-line reason; used for misuse of the library
// (sets of different sizes, bits beyond a fixed size, missing representations).
[[noreturn]] void bitset_misuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/*
 * Implements the bit set operation table over an array of 64-bit words that sits right behind the
 * header, in one block supplied by the caller. abitset_bytes gives the size of that block, and
 * abitset_init lays the set out in it and attaches the table, through which the inline functions
 * of bitset.h then reach the operations here. Operations on several sets first go through
 * check_pair, so their loops can rely on equal word counts. Those that could raise bits beyond
 * n_bits in the last word end with clear_padding, because counting, comparing and listing read
 * whole words.
 */
#include "bitset_array.h"

#include <bit>
#include <cstring>

namespace {

struct abitset_struct {
    // Must stay the first member: abitset_init converts a bitset pointer to this type and steps
    // over it to find the words.
    bitset_struct b;
    // the words follow; the header is a multiple of the word size
};
static_assert(sizeof(abitset_struct) % sizeof(bitset_word) == 0);

constexpr bitset_word ALL = ~bitset_word(0);

// Rounds up without adding 63 first, so sizes near the top of the range can't overflow: 0 bits
// need 0 words, 64 need 1 and 65 need 2.
bitset_windex words_for(bitset_bindex n_bits) {
    return n_bits / BITSET_WORD_BITS + (n_bits % BITSET_WORD_BITS != 0);
}

// The words of a set: its window is all of it.
bitset_word *words(bitset b) { return b->cdata; }
bitset_windex nwords(bitset b) { return b->csize; }

// Valid bits of the last word.
bitset_word last_mask(bitset_bindex n_bits) {
    // For 70 bits r is 6, and ALL >> 58 leaves the six low bits. A remainder of 0 needs its own
    // case because shifting a 64-bit word by 64 is undefined.
    unsigned r = n_bits % BITSET_WORD_BITS;
    return r ? ALL >> (BITSET_WORD_BITS - r) : ALL;
}

void clear_padding(bitset b) {
    // A set of zero bits has no last word, and the index would wrap around without this test.
    if (nwords(b)) words(b)[nwords(b) - 1] &= last_mask(b->n_bits);
}

void check_pair(bitset a, bitset b) {
    // The same table and the same n_bits also mean the same csize, which is why callers loop over
    // the words of just one operand.
    if (a->vtable != b->vtable || a->n_bits != b->n_bits)
        bitset_misuse("bitset: operands differ (%s of %zu bits and %s of %zu bits)",
                      bitset_type_name(a->vtable->type), a->n_bits, bitset_type_name(b->vtable->type), b->n_bits);
}

// The single-bit operations are reached only when the inline fast path
// missed, that is for bits beyond the set's size.
void a_set(bitset b, bitset_bindex bitno) {
    // bitset_misuse aborts, so the write below is reached only with a bit in range.
    if (bitno >= b->n_bits) bitset_misuse("bitset: bit %zu is beyond a set of %zu bits", bitno, b->n_bits);
    words(b)[bitno / BITSET_WORD_BITS] |= bitset_mask(bitno);
}
void a_reset(bitset b, bitset_bindex bitno) {
    // clearing a bit that cannot be a member changes nothing
    if (bitno < b->n_bits) words(b)[bitno / BITSET_WORD_BITS] &= ~bitset_mask(bitno);
}
bool a_toggle(bitset b, bitset_bindex bitno) {
    if (bitno >= b->n_bits) bitset_misuse("bitset: bit %zu is beyond a set of %zu bits", bitno, b->n_bits);
    // The compound assignment yields the word after the flip, so masking it gives the new state of
    // the bit.
    return (words(b)[bitno / BITSET_WORD_BITS] ^= bitset_mask(bitno)) & bitset_mask(bitno);
}
bool a_test(bitset b, bitset_bindex bitno) {
    return bitno < b->n_bits && (words(b)[bitno / BITSET_WORD_BITS] & bitset_mask(bitno));
}

bitset_bindex a_resize(bitset b, bitset_bindex n_bits) {
    // the words live in the set's own block: it can shrink, never grow
    if (n_bits > b->n_bits)
        bitset_misuse("bitset: an array set of %zu bits cannot grow to %zu", b->n_bits, n_bits);
    // Both sizes must be updated before clear_padding, which uses them to find and mask the new
    // last word. Going from 130 to 70 bits drops csize from 3 to 2 and keeps the low six bits of
    // word 1. The block itself is not reallocated.
    b->n_bits = n_bits;
    b->csize = words_for(n_bits);
    clear_padding(b);
    return n_bits;
}

bitset_bindex a_size(bitset b) { return b->n_bits; }

bitset_bindex a_count(bitset b) {
    bitset_bindex n = 0;
    for (bitset_windex i = 0; i < nwords(b); i++) n += std::popcount(words(b)[i]);
    return n;
}

bool a_empty_p(bitset b) {
    for (bitset_windex i = 0; i < nwords(b); i++)
        if (words(b)[i]) return false;
    return true;
}

void a_ones(bitset b) {
    // Filling whole bytes also sets the padding bits, hence the call that follows.
    std::memset(words(b), 0xff, nwords(b) * sizeof(bitset_word));
    clear_padding(b);
}

void a_zero(bitset b) { std::memset(words(b), 0, nwords(b) * sizeof(bitset_word)); }

void a_copy(bitset dst, bitset src) {
    check_pair(dst, src);
    // memcpy must not be given overlapping ranges, so copying a set onto itself is skipped.
    if (dst != src) std::memcpy(words(dst), words(src), nwords(dst) * sizeof(bitset_word));
}

bool a_disjoint_p(bitset a, bitset b) {
    check_pair(a, b);
    for (bitset_windex i = 0; i < nwords(a); i++)
        if (words(a)[i] & words(b)[i]) return false;
    return true;
}

bool a_equal_p(bitset a, bitset b) {
    check_pair(a, b);
    // Comparing raw bytes is exact only because the padding of both sets is zero.
    return std::memcmp(words(a), words(b), nwords(a) * sizeof(bitset_word)) == 0;
}

void a_not(bitset dst, bitset src) {
    check_pair(dst, src);
    for (bitset_windex i = 0; i < nwords(dst); i++) words(dst)[i] = ~words(src)[i];
    // The complement turns the zero padding of src into ones.
    clear_padding(dst);
}

// A word of a with a bit missing from b leaves a nonzero remainder and settles the answer; an
// empty a passes for every b.
bool a_subset_p(bitset a, bitset b) {
    check_pair(a, b);
    for (bitset_windex i = 0; i < nwords(a); i++)
        if (words(a)[i] & ~words(b)[i]) return false;
    return true;
}

// One loop per operation shape; the word function is inlined into each.
template <class F>
bool binary(bitset dst, bitset a, bitset b, F f) {
    check_pair(dst, a);
    check_pair(dst, b);
    bitset_word *d = words(dst);
    const bitset_word *x = words(a), *y = words(b);
    bitset_word changed = 0;
    for (bitset_windex i = 0; i < nwords(dst); i++) {
        // Both source words are read before d[i] is written, so dst may be a or b. With OR, x =
        // 0101, y = 0010 and d = 0101 the result is 0111, and changed picks up 0010.
        bitset_word w = f(x[i], y[i]);
        changed |= w ^ d[i];
        d[i] = w;
    }
    return changed != 0;
}

// Same scheme as binary with a third source: checking each source against dst makes all four sets
// match, and dst may be one of the sources.
template <class F>
bool ternary(bitset dst, bitset a, bitset b, bitset c, F f) {
    check_pair(dst, a);
    check_pair(dst, b);
    check_pair(dst, c);
    bitset_word *d = words(dst);
    const bitset_word *x = words(a), *y = words(b), *z = words(c);
    bitset_word changed = 0;
    for (bitset_windex i = 0; i < nwords(dst); i++) {
        bitset_word w = f(x[i], y[i], z[i]);
        changed |= w ^ d[i];
        d[i] = w;
    }
    return changed != 0;
}

// Each of these functions maps all-zero inputs to zero, so clear padding stays clear and the loops
// need no clear_padding. A function such as NOR would break that.
constexpr auto AND = [](bitset_word x, bitset_word y) { return x & y; };
constexpr auto ANDN = [](bitset_word x, bitset_word y) { return x & ~y; };
constexpr auto OR = [](bitset_word x, bitset_word y) { return x | y; };
constexpr auto XOR = [](bitset_word x, bitset_word y) { return x ^ y; };
constexpr auto AND_OR = [](bitset_word x, bitset_word y, bitset_word z) { return (x & y) | z; };
constexpr auto ANDN_OR = [](bitset_word x, bitset_word y, bitset_word z) { return (x & ~y) | z; };
constexpr auto OR_AND = [](bitset_word x, bitset_word y, bitset_word z) { return (x | y) & z; };

// The plain forms run the same loop as the _cmp forms and drop its result.
void a_and(bitset d, bitset a, bitset b) { binary(d, a, b, AND); }
bool a_and_cmp(bitset d, bitset a, bitset b) { return binary(d, a, b, AND); }
void a_andn(bitset d, bitset a, bitset b) { binary(d, a, b, ANDN); }
bool a_andn_cmp(bitset d, bitset a, bitset b) { return binary(d, a, b, ANDN); }
void a_or(bitset d, bitset a, bitset b) { binary(d, a, b, OR); }
bool a_or_cmp(bitset d, bitset a, bitset b) { return binary(d, a, b, OR); }
void a_xor(bitset d, bitset a, bitset b) { binary(d, a, b, XOR); }
bool a_xor_cmp(bitset d, bitset a, bitset b) { return binary(d, a, b, XOR); }
void a_and_or(bitset d, bitset a, bitset b, bitset c) { ternary(d, a, b, c, AND_OR); }
bool a_and_or_cmp(bitset d, bitset a, bitset b, bitset c) { return ternary(d, a, b, c, AND_OR); }
void a_andn_or(bitset d, bitset a, bitset b, bitset c) { ternary(d, a, b, c, ANDN_OR); }
bool a_andn_or_cmp(bitset d, bitset a, bitset b, bitset c) { return ternary(d, a, b, c, ANDN_OR); }
void a_or_and(bitset d, bitset a, bitset b, bitset c) { ternary(d, a, b, c, OR_AND); }
bool a_or_and_cmp(bitset d, bitset a, bitset b, bitset c) { return ternary(d, a, b, c, OR_AND); }

bitset_bindex a_list(bitset b, bitset_bindex *list, bitset_bindex num, bitset_bindex *next) {
    bitset_bindex bitno = *next, count = 0;
    if (bitno >= b->n_bits || num == 0) {
        // A cursor beyond the end is pulled back to n_bits, while num == 0 leaves a cursor in
        // range where it was.
        if (bitno > b->n_bits) *next = b->n_bits;
        return 0;
    }
    bitset_windex w = bitno / BITSET_WORD_BITS;
    // members of the first word below the starting bit are masked away
    bitset_word word = words(b)[w] & (ALL << (bitno % BITSET_WORD_BITS));
    for (;;) {
        while (word) {
            bitset_bindex found = w * BITSET_WORD_BITS + std::countr_zero(word);
            // Clears the lowest set bit, the one just found: 101000 & 100111 gives 100000, so the
            // next round finds bit 5 after bit 3.
            word &= word - 1;
            list[count++] = found;
            if (count == num) {
                *next = found + 1;
                // Members left in word are not lost: the next call starts at found + 1 and masks
                // the same word again.
                return count;
            }
        }
        if (++w >= nwords(b)) break;
        word = words(b)[w];
    }
    *next = b->n_bits;
    return count;
}

bitset_bindex a_list_reverse(bitset b, bitset_bindex *list, bitset_bindex num, bitset_bindex *next) {
    if (*next >= b->n_bits || num == 0) {
        if (*next > b->n_bits) *next = b->n_bits;
        return 0;
    }
    // *next counts bits from the high end. In a set of 70 bits, 0 starts at bit 69, which is word
    // 1 at position 5, and listing bit 69 as the last one sets *next to 1.
    bitset_bindex top = b->n_bits - 1 - *next, count = 0;
    bitset_windex w = top / BITSET_WORD_BITS;
    unsigned pos = top % BITSET_WORD_BITS;
    // members of the first word above the starting bit are masked away
    bitset_word word = words(b)[w] & (ALL >> (BITSET_WORD_BITS - 1 - pos));
    for (;;) {
        while (word) {
            // word is nonzero here, so countl_zero is at most 63 and high stays within 0 to 63.
            unsigned high = BITSET_WORD_BITS - 1 - std::countl_zero(word);
            bitset_bindex found = w * BITSET_WORD_BITS + high;
            word &= ~(bitset_word(1) << high);
            list[count++] = found;
            if (count == num) {
                *next = b->n_bits - found;
                return count;
            }
        }
        // w is unsigned, so it must be tested before the decrement.
        if (w == 0) break;
        word = words(b)[--w];
    }
    *next = b->n_bits;
    return count;
}

// The entries are matched to the fields of bitset_vtable by position. Two functions of the same
// signature, such as a_and and a_or, could be swapped without an error from the compiler.
const bitset_vtable abitset_vtable = {
    a_set,     a_reset,        a_toggle,   a_test,      a_resize,        a_size,     a_count,
    a_empty_p, a_ones,         a_zero,     a_copy,      a_disjoint_p,    a_equal_p,  a_not,
    a_subset_p, a_and,         a_and_cmp,  a_andn,      a_andn_cmp,      a_or,       a_or_cmp,
    a_xor,     a_xor_cmp,      a_and_or,   a_and_or_cmp, a_andn_or,      a_andn_or_cmp,
    a_or_and,  a_or_and_cmp,   a_list,     a_list_reverse,
    nullptr,  // an array set owns nothing beyond its block
    BITSET_ARRAY,
};

}  // namespace

// A set of 70 bits takes the header plus two words, 16 bytes.
size_t abitset_bytes(bitset_bindex n_bits) {
    return sizeof(abitset_struct) + words_for(n_bits) * sizeof(bitset_word);
}

// The block must hold at least abitset_bytes(n_bits) bytes but need not be zeroed beforehand,
// since the words are cleared here.
bitset abitset_init(bitset bset, bitset_bindex n_bits) {
    bset->vtable = &abitset_vtable;
    bset->n_bits = n_bits;
    bset->cindex = 0;
    bset->csize = words_for(n_bits);
    bset->cdata = reinterpret_cast<bitset_word *>(reinterpret_cast<abitset_struct *>(bset) + 1);
    // a_zero works through cdata and csize, so it has to come after both are set.
    a_zero(bset);
    return bset;
}

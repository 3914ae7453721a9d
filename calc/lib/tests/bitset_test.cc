// The array representation against a plain vector<bool> model, and the
// failing allocators.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitset.h"
#include "xalloc.h"

namespace {

using Model = std::vector<bool>;

// Owns one array set for the length of a scope. Copying is deleted because two destructors would
// free the same set.
struct Set {
    bitset b;
    explicit Set(bitset_bindex n) : b(bitset_alloc(n, BITSET_ARRAY)) {}
    ~Set() { bitset_free(b); }
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
};

// Clears first, so a set reused from an earlier step keeps none of its old members. The model must
// not be longer than the set, since setting a bit beyond the size stops the process.
void load(bitset b, const Model &m) {
    bitset_zero(b);
    for (size_t i = 0; i < m.size(); i++)
        if (m[i]) bitset_set(b, i);
}

// Looks at indices below the size alone, so stray bits in the last word do not show here;
// expect_consistent looks for those by other means.
Model read(bitset b) {
    Model m(bitset_size(b));
    for (size_t i = 0; i < m.size(); i++) m[i] = bitset_test(b, i);
    return m;
}

// The remainder runs from 0 to 99, so 0 percent gives an empty model and 100 percent a full one.
// Each element takes one draw, which keeps a sequence of models repeatable for a given seed.
Model random_model(size_t n, std::mt19937 &rng, int percent) {
    Model m(n);
    for (size_t i = 0; i < n; i++) m[i] = int(rng() % 100) < percent;
    return m;
}

// Bits beyond the size must stay clear: seen through count and equality with
// a set built bit by bit.
void expect_consistent(bitset b, const Model &want, const std::string &what) {
    EXPECT_EQ(read(b), want) << what;
    size_t members = 0;
    for (bool x : want) members += x;
    EXPECT_EQ(bitset_count(b), members) << what;
    EXPECT_EQ(bitset_empty_p(b), members == 0) << what;
    // The fresh set needs the same size as b, because comparing sets of different sizes stops the
    // process instead of returning false.
    Set fresh(want.size());
    load(fresh.b, want);
    EXPECT_TRUE(bitset_equal_p(b, fresh.b)) << what;
}

// Sizes around the word boundaries, and empty sets.
const size_t kSizes[] = {0, 1, 63, 64, 65, 127, 128, 130, 200};

TEST(BitsetArray, BinaryAndTernaryOperationsMatchTheModel) {
    using Bin = void (*)(bitset, bitset, bitset);
    using BinCmp = bool (*)(bitset, bitset, bitset);
    using Ter = void (*)(bitset, bitset, bitset, bitset);
    using TerCmp = bool (*)(bitset, bitset, bitset, bitset);
    // One row ties both forms of an operation to the rule for a single bit. The loop below derives
    // the expected model from f, so a new operation needs just another row.
    struct BinaryCase {
        const char *name;
        Bin op;
        BinCmp cmp;
        std::function<bool(bool, bool)> f;
    } binaries[] = {
        {"and", bitset_and, bitset_and_cmp, [](bool x, bool y) { return x && y; }},
        {"andn", bitset_andn, bitset_andn_cmp, [](bool x, bool y) { return x && !y; }},
        {"or", bitset_or, bitset_or_cmp, [](bool x, bool y) { return x || y; }},
        {"xor", bitset_xor, bitset_xor_cmp, [](bool x, bool y) { return x != y; }},
    };
    // The arguments of f follow the order of the source sets: a, b, then c.
    struct TernaryCase {
        const char *name;
        Ter op;
        TerCmp cmp;
        std::function<bool(bool, bool, bool)> f;
    } ternaries[] = {
        {"and_or", bitset_and_or, bitset_and_or_cmp, [](bool x, bool y, bool z) { return (x && y) || z; }},
        {"andn_or", bitset_andn_or, bitset_andn_or_cmp, [](bool x, bool y, bool z) { return (x && !y) || z; }},
        {"or_and", bitset_or_and, bitset_or_and_cmp, [](bool x, bool y, bool z) { return (x || y) && z; }},
    };

    // The fixed seed makes a failure reproducible; the message then names the operation, size and
    // density.
    std::mt19937 rng(42);
    for (size_t n : kSizes) {
        // The density applies to a alone: 0 and 100 force an empty and a full first operand, while
        // b and c stay at about 50 and 30 percent.
        for (int density : {0, 10, 50, 100}) {
            Model ma = random_model(n, rng, density), mb = random_model(n, rng, 50), mc = random_model(n, rng, 30);
            Set a(n), b(n), c(n), d(n);
            load(a.b, ma);
            load(b.b, mb);
            load(c.b, mc);
            for (auto &k : binaries) {
                std::string what = std::string(k.name) + " n=" + std::to_string(n) + " density=" + std::to_string(density);
                Model want(n);
                for (size_t i = 0; i < n; i++) want[i] = k.f(ma[i], mb[i]);
                // From the second row on, d still holds the previous result, so an operation that
                // merged into its destination instead of overwriting it would show here.
                k.op(d.b, a.b, b.b);
                expect_consistent(d.b, want, what);
                // the cmp form reports a change only when there was one
                EXPECT_FALSE(k.cmp(d.b, a.b, b.b)) << what;
                // The destination starts with unrelated contents, so the change flag must equal
                // before != want. For n = 0 both are empty and the flag must be false.
                Model before = mc;
                load(d.b, before);
                EXPECT_EQ(k.cmp(d.b, a.b, b.b), before != want) << what;
                // The cmp form has to store the result as well as report on it.
                expect_consistent(d.b, want, what);
                // the destination may be a source
                load(d.b, ma);
                k.op(d.b, d.b, b.b);
                expect_consistent(d.b, want, what + " aliased");
            }
            for (auto &k : ternaries) {
                std::string what = std::string(k.name) + " n=" + std::to_string(n) + " density=" + std::to_string(density);
                Model want(n);
                for (size_t i = 0; i < n; i++) want[i] = k.f(ma[i], mb[i], mc[i]);
                k.op(d.b, a.b, b.b, c.b);
                expect_consistent(d.b, want, what);
                EXPECT_FALSE(k.cmp(d.b, a.b, b.b, c.b)) << what;
                load(d.b, ma);
                EXPECT_EQ(k.cmp(d.b, a.b, b.b, c.b), ma != want) << what;
                // The binary rows reuse the first source as destination; here it is the last one,
                // which must be read before its word is overwritten.
                load(d.b, mc);
                k.op(d.b, a.b, b.b, d.b);
                expect_consistent(d.b, want, what + " aliased");
            }
        }
    }
}

TEST(BitsetArray, WholeSetOperationsAndPredicates) {
    std::mt19937 rng(7);
    for (size_t n : kSizes) {
        std::string what = "n=" + std::to_string(n);
        Set a(n), b(n);
        expect_consistent(a.b, Model(n, false), what + " fresh");
        bitset_ones(a.b);
        expect_consistent(a.b, Model(n, true), what + " ones");
        // Flipping whole words would also turn on the unused bits of the last word. At n = 65 the
        // second word has 63 of them, and the count would reveal them.
        bitset_not(b.b, a.b);
        expect_consistent(b.b, Model(n, false), what + " not ones");
        bitset_not(a.b, b.b);
        expect_consistent(a.b, Model(n, true), what + " not zero");

        Model ma = random_model(n, rng, 40);
        Model mb = ma;
        // Forcing every third bit on can leave the model unchanged, as it must for n = 0, so the
        // checks below compare with ma == mb rather than expect a strict superset.
        for (size_t i = 0; i < n; i += 3) mb[i] = true;  // mb is a superset of ma
        load(a.b, ma);
        load(b.b, mb);
        EXPECT_TRUE(bitset_subset_p(a.b, b.b)) << what;
        EXPECT_EQ(bitset_subset_p(b.b, a.b), ma == mb) << what;
        EXPECT_EQ(bitset_equal_p(a.b, b.b), ma == mb) << what;
        // Since mb contains ma, their intersection is ma itself, and the sets are disjoint exactly
        // when ma is empty.
        bool overlap = false;
        for (size_t i = 0; i < n; i++) overlap |= ma[i];
        EXPECT_EQ(bitset_disjoint_p(a.b, b.b), !overlap) << what;
        // A set and its complement share no member, whatever the size. The copy below then has to
        // replace that complement completely.
        bitset_not(b.b, a.b);
        EXPECT_TRUE(bitset_disjoint_p(a.b, b.b)) << what;

        bitset_copy(b.b, a.b);
        expect_consistent(b.b, ma, what + " copy");
        bitset_zero(a.b);
        expect_consistent(a.b, Model(n, false), what + " zero");
    }
}

// 130 bits take three words, with bits 128 and 129 alone in the last. The chosen indices are the
// first and last bits of the words and their neighbours.
TEST(BitsetArray, SingleBitsAtWordBoundaries) {
    Set s(130);
    for (bitset_bindex bit : {0, 1, 63, 64, 65, 127, 128, 129}) {
        EXPECT_FALSE(bitset_test(s.b, bit));
        bitset_set(s.b, bit);
        EXPECT_TRUE(bitset_test(s.b, bit)) << bit;
        // The toggle returns the new state of the bit: false when it removes the member, true when
        // it adds it.
        EXPECT_FALSE(bitset_toggle(s.b, bit)) << bit;
        EXPECT_FALSE(bitset_test(s.b, bit)) << bit;
        EXPECT_TRUE(bitset_toggle(s.b, bit)) << bit;
        bitset_reset(s.b, bit);
        EXPECT_FALSE(bitset_test(s.b, bit)) << bit;
    }
    EXPECT_TRUE(bitset_empty_p(s.b));
    // bits beyond the size are never members; clearing them changes nothing
    EXPECT_FALSE(bitset_test(s.b, 130));
    // Bit 191 is in word 191 / 64 = 2, which exists, so checking the word number alone would not
    // reject it.
    EXPECT_FALSE(bitset_test(s.b, 191));  // inside the last word
    EXPECT_FALSE(bitset_test(s.b, SIZE_MAX));
    // Clearing beyond the size is accepted, whereas setting or toggling there stops the process.
    bitset_reset(s.b, 131);
    EXPECT_TRUE(bitset_empty_p(s.b));
}

// The cursor is read and updated by each call, and a return of 0 ends the listing. Forward it is
// the next index to look at; in reverse it counts the positions already passed from the top.
TEST(BitsetArray, ListingPagesThroughMembersBothWays) {
    const std::vector<bitset_bindex> members = {0, 5, 63, 64, 65, 127, 128, 190, 199};
    Set s(200);
    for (auto m : members) bitset_set(s.b, m);
    // Nine members make page 9 an exact fit and page 20 a partly filled one; the smaller pages
    // have to resume inside a word.
    for (bitset_bindex page : {1, 2, 3, 9, 20}) {
        std::vector<bitset_bindex> got, buf(page);
        bitset_bindex next = 0, n;
        while ((n = bitset_list(s.b, buf.data(), page, &next)) > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_EQ(got, members) << "page " << page;
        EXPECT_EQ(next, 200u);

        std::vector<bitset_bindex> back;
        // The reverse listing also starts at 0, meaning that nothing has been passed yet, not that
        // it starts at bit 0.
        next = 0;
        while ((n = bitset_list_reverse(s.b, buf.data(), page, &next)) > 0)
            back.insert(back.end(), buf.begin(), buf.begin() + n);
        EXPECT_EQ(back, std::vector<bitset_bindex>(members.rbegin(), members.rend())) << "page " << page;
        EXPECT_EQ(next, 200u);
    }
    // starting in the middle of a word skips the members below it
    bitset_bindex buf[4], next = 6;
    // From 6 the page fills with 63, 64, 65 and 127, so the cursor stops at 128, one past the last
    // member listed.
    ASSERT_EQ(bitset_list(s.b, buf, 4, &next), 4u);
    EXPECT_EQ(buf[0], 63u);
    EXPECT_EQ(next, 128u);
    next = 1;  // skip bit 199
    ASSERT_EQ(bitset_list_reverse(s.b, buf, 2, &next), 2u);
    EXPECT_EQ(buf[0], 190u);
    EXPECT_EQ(buf[1], 128u);
    // The last member listed is 128, so 200 - 128 = 72 positions are passed and a further call
    // would start at 199 - 72 = 127.
    EXPECT_EQ(next, 200u - 128u);
    // A cursor beyond the size yields nothing and is pulled back to the size.
    next = 500;
    EXPECT_EQ(bitset_list(s.b, buf, 4, &next), 0u);
    EXPECT_EQ(next, 200u);

    Set empty(0);
    next = 0;
    EXPECT_EQ(bitset_list(empty.b, buf, 4, &next), 0u);
    EXPECT_EQ(bitset_list_reverse(empty.b, buf, 4, &next), 0u);
}

// Going from 130 to 70 bits drops the third word and leaves 6 bits in use in the second. The count
// of 70 shows that the former members from 70 up no longer take part.
TEST(BitsetArray, ResizeOnlyShrinks) {
    Set s(130);
    bitset_ones(s.b);
    EXPECT_EQ(bitset_resize(s.b, 130), 130u);
    EXPECT_EQ(bitset_resize(s.b, 70), 70u);
    EXPECT_EQ(bitset_size(s.b), 70u);
    EXPECT_EQ(bitset_count(s.b), 70u);
    EXPECT_FALSE(bitset_test(s.b, 70));
    // The death check runs its statement in a child process, so s stays usable here and is freed
    // normally.
    EXPECT_DEATH(bitset_resize(s.b, 71), "cannot grow");
}

// Each statement ends a child process, and the text is matched against its standard error. Index
// 64 is the first one outside a set of 64 bits.
TEST(BitsetArray, MisuseStopsWithAReason) {
    Set a(64), b(65);
    EXPECT_DEATH(bitset_or(a.b, a.b, b.b), "operands differ");
    EXPECT_DEATH(bitset_equal_p(a.b, b.b), "operands differ");
    EXPECT_DEATH(bitset_set(a.b, 64), "beyond a set of 64 bits");
    EXPECT_DEATH(bitset_toggle(b.b, 1000), "beyond");
    EXPECT_DEATH(bitset_bytes(BITSET_LIST, 10), "list representation is not available");
}

TEST(BitsetArray, TypeChoiceAndTable) {
    // The casts give the list one element type, which its deduction requires. Each combination of
    // wishes and size must end in the array.
    for (bitset_attrs attr : {0u, unsigned(BITSET_FIXED), unsigned(BITSET_VARIABLE | BITSET_SPARSE),
                              unsigned(BITSET_DENSE | BITSET_GREEDY), unsigned(BITSET_FRUGAL)})
        for (bitset_bindex n : {0u, 10u, 100000u}) EXPECT_EQ(bitset_type_choose(n, attr), BITSET_ARRAY);
    bitset s = bitset_create(100, BITSET_FIXED);
    EXPECT_EQ(bitset_type_get(s), BITSET_ARRAY);
    // A null hook means there is nothing to release besides the set's own block; bitsetv_free
    // relies on this test before calling it.
    EXPECT_EQ(s->vtable->free, nullptr);
    // the window of an array is all of it
    EXPECT_EQ(s->cindex, 0u);
    // 100 bits round up to two 64-bit words.
    EXPECT_EQ(s->csize, 2u);
    EXPECT_EQ(bitset_bytes(BITSET_ARRAY, 100), sizeof(bitset_struct) + 2 * sizeof(bitset_word));
    EXPECT_EQ(bitset_bytes(BITSET_ARRAY, 0), sizeof(bitset_struct));
    // Rounding up as (n + 63) / 64 would wrap to 0 words for this size; dividing first avoids
    // that.
    EXPECT_EQ(bitset_bytes(BITSET_ARRAY, SIZE_MAX), sizeof(bitset_struct) + (SIZE_MAX / 64 + 1) * 8);
    bitset_free(s);
}

TEST(BitsetArray, Dump) {
    Set s(70);
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    bitset_dump(f, s.b);
    for (auto m : {0, 2, 64, 69}) bitset_set(s.b, m);
    bitset_dump(f, s.b);
    // Closing the stream brings text and len up to date, so the comparison must come after it. The
    // buffer then belongs to the caller.
    std::fclose(f);
    EXPECT_STREQ(text, "70 bits: {}\n70 bits: {0, 2, 64, 69}\n");
    std::free(text);
}

TEST(Xalloc, MemdupAddsATerminator) {
    // A null source is accepted with length 0 and still gives one byte, the terminator.
    char *z = xmemdup0(nullptr, 0);
    EXPECT_EQ(z[0], '\0');
    std::free(z);
    const char bytes[] = {'a', '\0', 'b', 'c'};
    char *q = xmemdup0(bytes, sizeof bytes);
    // The data has a zero byte inside, so a string comparison would stop after the first
    // character.
    EXPECT_EQ(std::memcmp(q, bytes, sizeof bytes), 0);
    EXPECT_EQ(q[4], '\0');
    std::free(q);
    // Zero sizes must return normally instead of counting as exhausted memory.
    std::free(xmalloc(0));
    std::free(xcalloc(0, 8));
}

TEST(Xalloc, ImpossibleSizesExhaustMemory) {
    // n + 1 wraps to 0: copying into a zero-byte block would overrun it
    EXPECT_EXIT(xmemdup0("x", SIZE_MAX), testing::ExitedWithCode(1), "^memory exhausted\n$");
    // The product exceeds SIZE_MAX, so the request must be refused rather than wrap to a small
    // block.
    EXPECT_EXIT(xcalloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(1), "memory exhausted");
    EXPECT_EXIT(xalloc_die(), testing::ExitedWithCode(1), "memory exhausted");
}

}  // namespace

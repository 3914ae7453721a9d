// Bit-set vectors: layout, closures against independent algorithms, dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bitsetv.h"

namespace {

using Matrix = std::vector<std::vector<bool>>;

// Owns one vector of array sets for a scope; deleting the copies prevents a second free of the
// same block.
struct Vec {
    bitsetv v;
    Vec(size_t rows, size_t cols) : v(bitsetv_alloc(rows, cols, BITSET_ARRAY)) {}
    ~Vec() { bitsetv_free(v); }
    Vec(const Vec &) = delete;
    Vec &operator=(const Vec &) = delete;
};

// The row count comes from the null terminator, but the width has to be passed in, since a vector
// without rows has no set to ask.
Matrix read(bitsetv v, size_t cols) {
    Matrix m;
    for (size_t i = 0; v[i]; i++) {
        m.emplace_back(cols);
        for (size_t j = 0; j < cols; j++) m[i][j] = bitset_test(v[i], j);
    }
    return m;
}

// Each pair is an edge from row to column, and both must be below n. A repeated edge has no
// further effect.
Matrix from_edges(size_t n, const std::vector<std::pair<int, int>> &edges) {
    Matrix m(n, std::vector<bool>(n));
    for (auto [a, b] : edges) m[a][b] = true;
    return m;
}

// Clears the whole vector first, then sets the true cells. The matrix must fit within the vector's
// rows and columns.
void load(bitsetv v, const Matrix &m) {
    bitsetv_zero(v);
    for (size_t i = 0; i < m.size(); i++)
        for (size_t j = 0; j < m[i].size(); j++)
            if (m[i][j]) bitset_set(v[i], j);
}

// Naive closure: compose the relation with itself until nothing changes.
Matrix naive_closure(Matrix m, bool reflexive) {
    size_t n = m.size();
    // A sweep may use pairs added earlier in the same sweep; that is harmless because they are
    // reachable too. Cells just turn on, so a sweep without a change is reached in the end.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < n; i++)
            for (size_t k = 0; k < n; k++)
                if (m[i][k])
                    for (size_t j = 0; j < n; j++)
                        if (m[k][j] && !m[i][j]) m[i][j] = changed = true;
    }
    if (reflexive)
        for (size_t i = 0; i < n; i++) m[i][i] = true;
    return m;
}

// The parameter is a plain function pointer, so the lambdas passed in cannot capture anything and
// carry their titles as literals.
std::string capture(void (*dump)(FILE *, bitsetv), bitsetv v) {
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    dump(f, v);
    // The text pointer and length are settled by closing the stream, so the string is built after
    // this.
    std::fclose(f);
    std::string s(text, len);
    std::free(text);
    return s;
}

TEST(BitsetvAlloc, OneBlockOfAlignedClearSetsEndedByNull) {
    // 0 columns leave just a header per set, 64 fill one word exactly and 100 leave part of the
    // second word unused.
    for (size_t cols : {0u, 1u, 64u, 100u}) {
        for (size_t rows : {0u, 1u, 3u, 17u}) {
            Vec m(rows, cols);
            bitsetv v = m.v;
            ASSERT_EQ(v[rows], nullptr);
            size_t set_bytes = bitset_bytes(BITSET_ARRAY, cols);
            auto base = reinterpret_cast<uintptr_t>(v);
            for (size_t i = 0; i < rows; i++) {
                ASSERT_NE(v[i], nullptr);
                auto at = reinterpret_cast<uintptr_t>(v[i]);
                // after the pointers and their terminator, on a set boundary, back to back
                EXPECT_GE(at, base + (rows + 1) * sizeof(bitset));
                // The distance from the block's start is a multiple of the set size because the
                // pointer area is rounded up to whole sets.
                EXPECT_EQ((at - base) % set_bytes, 0u);
                EXPECT_EQ(at % alignof(bitset_word), 0u);
                if (i) {
                    EXPECT_EQ(at - reinterpret_cast<uintptr_t>(v[i - 1]), set_bytes);
                }
                // Size and emptiness are read through each set's own header, which shows that
                // every row was initialised and not just pointed at.
                EXPECT_EQ(bitset_size(v[i]), cols);
                EXPECT_TRUE(bitset_empty_p(v[i]));
            }
            // filling every row leaves its neighbours' headers intact
            bitsetv_ones(v);
            for (size_t i = 0; i < rows; i++) EXPECT_EQ(bitset_count(v[i]), cols);
            bitsetv_zero(v);
            for (size_t i = 0; i < rows; i++) EXPECT_TRUE(bitset_empty_p(v[i]));
        }
    }
}

TEST(BitsetvAlloc, CreateChoosesTheArray) {
    bitsetv v = bitsetv_create(4, 9, BITSET_FIXED | BITSET_DENSE);
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(bitset_type_get(v[i]), BITSET_ARRAY);
    bitsetv_free(v);
    // Freeing a null vector is a no-op.
    bitsetv_free(nullptr);
}

TEST(BitsetvAlloc, ARowCountThatCannotBeSizedExhaustsMemory) {
    // The two counts fail differently if let through: SIZE_MAX / 8 rows overflow the total once
    // the sets are added, and SIZE_MAX + 1 pointers wrap to 0. The limit has to be tested before
    // either sum.
    EXPECT_EXIT(bitsetv_alloc(SIZE_MAX / 8, 10, BITSET_ARRAY), testing::ExitedWithCode(1), "memory exhausted");
    EXPECT_EXIT(bitsetv_alloc(SIZE_MAX, 0, BITSET_ARRAY), testing::ExitedWithCode(1), "memory exhausted");
}

TEST(BitsetvClosure, ChainGainsItsShortcutAndTheDiagonal) {
    Vec m(3, 3);
    bitset_set(m.v[0], 1);
    bitset_set(m.v[1], 2);
    bitsetv_transitive_closure(m.v);
    EXPECT_EQ(read(m.v, 3), from_edges(3, {{0, 1}, {1, 2}, {0, 2}}));
    // The matrix is already closed at this point, so the second call adds nothing but the
    // diagonal.
    bitsetv_reflexive_transitive_closure(m.v);
    EXPECT_EQ(read(m.v, 3), from_edges(3, {{0, 1}, {1, 2}, {0, 2}, {0, 0}, {1, 1}, {2, 2}}));
}

TEST(BitsetvClosure, SmallRelationsMatchTheNaiveClosure) {
    struct Case {
        const char *what;
        size_t n;
        std::vector<std::pair<int, int>> edges;
    };
    // The reverse chain and the late back edge number their nodes against each other's direction,
    // so a result that depended on the order of the rows would fail in one of them. The self loop
    // and the cycles put nodes on the diagonal without the reflexive step.
    std::vector<Case> cases = {
        {"one node, no edge", 1, {}},
        {"self loop", 1, {{0, 0}}},
        {"two-cycle", 2, {{0, 1}, {1, 0}}},
        {"reverse chain", 4, {{3, 2}, {2, 1}, {1, 0}}},
        {"diamond", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
        {"two components", 6, {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {5, 3}}},
        {"star into a cycle", 5, {{0, 4}, {1, 4}, {2, 4}, {4, 3}, {3, 4}}},
        {"late back edge", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}},
    };
    // relations that cross word boundaries
    Case chain{"chain of 130", 130, {}};
    // Node i reaches the 129 - i nodes after it, so row 0 ends with bits 1 to 129, spread over
    // three words.
    for (int i = 0; i + 1 < 130; i++) chain.edges.push_back({i, i + 1});
    cases.push_back(chain);
    Case cycle{"cycle of 65 through bit 64", 66, {{65, 0}}};
    // The edges run 64->63 down to 1->0, and 0->64 closes the ring of 65 nodes. Node 65 enters it
    // from outside, so its row gains columns 0 to 64 while column 65 stays clear unless the
    // closure is reflexive.
    for (int i = 0; i < 64; i++) cycle.edges.push_back({i + 1, i});
    cycle.edges.push_back({0, 64});
    cases.push_back(cycle);

    for (const auto &c : cases) {
        Matrix rel = from_edges(c.n, c.edges);
        // The closures overwrite their input, so each mode starts from a new vector loaded with
        // the original relation.
        for (bool reflexive : {false, true}) {
            Vec m(c.n, c.n);
            load(m.v, rel);
            if (reflexive) bitsetv_reflexive_transitive_closure(m.v);
            else bitsetv_transitive_closure(m.v);
            EXPECT_EQ(read(m.v, c.n), naive_closure(rel, reflexive)) << c.what << (reflexive ? " (reflexive)" : "");
        }
    }
}

// The expected rows come from a search over adjacency lists, which shares no code with the bit-set
// closure. The fixed seed keeps the relation the same on each run.
TEST(BitsetvClosure, ThousandRowRandomRelationMatchesReachability) {
    const size_t n = 1000;
    std::mt19937 rng(2024);
    std::vector<std::vector<int>> out(n);
    Vec m(n, n);
    // about 1.5 edges a node: many small and a few large reachable sets
    for (size_t e = 0; e < 1500; e++) {
        // The same edge may be drawn twice. The list keeps both copies and the bit set one, which
        // makes no difference to what is reachable.
        int a = rng() % n, b = rng() % n;
        out[a].push_back(b);
        bitset_set(m.v[a], b);
    }
    Vec r(n, n);
    // The copy must precede both closures, because they change the rows in place.
    for (size_t i = 0; i < n; i++) bitset_copy(r.v[i], m.v[i]);

    bitsetv_transitive_closure(m.v);
    bitsetv_reflexive_transitive_closure(r.v);
    size_t mismatches = 0, pairs = 0, small_rows = 0;
    for (size_t s = 0; s < n; s++) {
        // These two totals check the input rather than the closure: a relation with almost no or
        // almost all pairs would make the comparison weak.
        pairs += bitset_count(m.v[s]);
        small_rows += bitset_count(m.v[s]) < 10;
        // breadth-first search over paths of one edge or more
        std::vector<bool> seen(n);
        // The queue starts with the successors of s and not with s itself, so s is marked just
        // when a cycle leads back to it, as in a closure without the reflexive step.
        std::deque<int> todo(out[s].begin(), out[s].end());
        while (!todo.empty()) {
            int x = todo.front();
            todo.pop_front();
            // A node can be queued several times before its first visit; skipping the repeats is
            // also what ends the search on a cycle.
            if (seen[x]) continue;
            seen[x] = true;
            for (int y : out[x]) todo.push_back(y);
        }
        for (size_t j = 0; j < n; j++) {
            mismatches += bitset_test(m.v[s], j) != seen[j];
            // The reflexive result may differ from the plain one in column s alone.
            mismatches += bitset_test(r.v[s], j) != (seen[j] || j == s);
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // the relation is neither trivial nor complete
    EXPECT_GT(pairs, n * n / 10);
    // More than 100 of the 1000 rows must have fewer than 10 members.
    EXPECT_GT(small_rows, n / 10);
}

TEST(BitsetvClosure, MoreRowsThanColumns) {
    Vec m(3, 2);
    // Pass 0 finds column 0 in row 2 and merges row 0, which brings in column 1. Index 2 is not a
    // column, so pass 2 merges nothing and the reflexive step skips row 2.
    bitset_set(m.v[2], 0);
    bitset_set(m.v[0], 1);
    bitsetv_reflexive_transitive_closure(m.v);
    // row 2 reaches 0 and through it 1; it has no column of its own
    EXPECT_EQ(read(m.v, 2), (Matrix{{true, true}, {false, true}, {true, true}}));
}

TEST(BitsetvEmpty, NoRowsIsALoneTerminatorWithFrames) {
    // The five columns are lost here: without a row there is no set that records the width, so the
    // grid below is drawn with width 0.
    Vec m(0, 5);
    ASSERT_EQ(m.v[0], nullptr);
    bitsetv_transitive_closure(m.v);
    bitsetv_reflexive_transitive_closure(m.v);
    bitsetv_zero(m.v);
    bitsetv_ones(m.v);
    // What remains of the two heading lines is their three-character margin, and the frame's
    // corners touch.
    EXPECT_EQ(capture([](FILE *f, bitsetv v) { bitsetv_matrix_dump(f, "empty", v); }, m.v),
              "empty BEGIN\n"
              "   \n"
              "   \n"
              "  ..\n"
              "  `'\n"
              "empty END\n\n");
    EXPECT_EQ(capture([](FILE *f, bitsetv v) { bitsetv_dump(f, "T", "row", v); }, m.v), "T\n\n");
    // Capturing has to begin before the call that writes to standard error, and reading the
    // captured text ends it.
    testing::internal::CaptureStderr();
    debug_bitsetv(m.v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n");
}

TEST(BitsetvDump, TwelveColumnMatrix) {
    Vec m(3, 12);
    // Columns 10 and 11 are the ones with a tens digit, and each holds a member to show that
    // headings and cells line up.
    for (auto [i, j] : std::vector<std::pair<int, int>>{{0, 0}, {0, 11}, {1, 5}, {2, 10}}) bitset_set(m.v[i], j);
    EXPECT_EQ(capture([](FILE *f, bitsetv v) { bitsetv_matrix_dump(f, "rel", v); }, m.v),
              "rel BEGIN\n"
              "             11\n"
              "   012345678901\n"
              "  .------------.\n"
              " 0|1          1|\n"
              " 1|     1      |\n"
              " 2|          1 |\n"
              "  `------------'\n"
              "rel END\n\n");
}

TEST(BitsetvDump, TensLineShowsTheTensDigitPastColumn99) {
    Vec m(1, 125);
    std::string out = capture([](FILE *f, bitsetv v) { bitsetv_matrix_dump(f, "wide", v); }, m.v);
    // The tens line is the second one, so it starts after the newline of the title and runs to the
    // next newline.
    size_t start = out.find('\n') + 1;
    std::string tens = out.substr(start, out.find('\n', start) - start);
    // Three characters of margin come before one character for each of the 125 columns.
    ASSERT_EQ(tens.size(), 3u + 125u);
    std::string cols = tens.substr(3);
    EXPECT_EQ(cols.substr(0, 10), std::string(10, ' '));
    EXPECT_EQ(cols.substr(10, 10), std::string(10, '1'));
    EXPECT_EQ(cols.substr(90, 10), std::string(10, '9'));
    // Column 100 gives 100 / 10 % 10 = 0 and prints that digit; blanks are kept for columns 0 to
    // 9.
    EXPECT_EQ(cols.substr(100, 10), std::string(10, '0'));
    EXPECT_EQ(cols.substr(110, 10), std::string(10, '1'));
    EXPECT_EQ(cols.substr(120, 5), std::string(5, '2'));
}

// Row 0 stays empty so that both forms of a row appear. The file dump puts the subtitle and number
// on a line of their own, while the debug form puts the number before the set.
TEST(BitsetvDump, RowDumpsToAFileAndToStandardError) {
    Vec m(2, 4);
    bitset_set(m.v[1], 0);
    bitset_set(m.v[1], 3);
    EXPECT_EQ(capture([](FILE *f, bitsetv v) { bitsetv_dump(f, "Relation", "row", v); }, m.v),
              "Relation\n"
              "row 0\n"
              "4 bits: {}\n"
              "row 1\n"
              "4 bits: {0, 3}\n"
              "\n");
    testing::internal::CaptureStderr();
    debug_bitsetv(m.v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "0: 4 bits: {}\n1: 4 bits: {0, 3}\n\n");
}

}  // namespace

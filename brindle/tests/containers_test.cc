// The containers under the typed values: growable texts, lists and hash
// tables, all in pools.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "brd_test_support.h"

namespace {

// Gives each test a pool of its own in mm, made with the fixture and destroyed in TearDown, so a
// container that a test leaves behind goes with the pool. Tests that free their container
// themselves can then demand that totalloc is back at 0. The three aliases below sort the tests
// into suites over this one fixture.
class Pool : public testing::Test {
  protected:
    void TearDown() override { vaduze_destroy(mm); }
    vaduze *mm = vaduze_create();
};

using Xstr = Pool;
using Tlist = Pool;
using Thash = Pool;

TEST_F(Xstr, GrowsAndStaysTerminated) {
    xstr *xs = xstr_create(nullptr, mm);
    EXPECT_STREQ(xs->s, "");
    EXPECT_EQ(xs->len, 0u);
    std::string expected;
    for (int i = 0; i < 1000; i++) {
        xstr_append(xs, "ab");
        xstr_append_char(xs, 'c');
        expected += "abc";
    }
    EXPECT_EQ(xs->s, expected);
    EXPECT_EQ(xs->len, expected.size());
    // The capacity stays above the length because the terminator needs a byte that len leaves out.
    EXPECT_GT(xs->a, xs->len);
    xstr_set(xs, "short");
    EXPECT_STREQ(xs->s, "short");
    EXPECT_EQ(xs->len, 5u);
    xstr_append(xs, nullptr);
    xstr_set(xs, nullptr);
    EXPECT_STREQ(xs->s, "");
    xstr_free(xs);
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Xstr, TextFromItsOwnBuffer) {
    xstr *xs = xstr_create("0123456789abcdef", mm);  // fills the first buffer
    xstr_append(xs, xs->s);                          // the buffer moves while copying
    EXPECT_STREQ(xs->s, "0123456789abcdef0123456789abcdef");
    // The text is 32 characters long, so offset 28 leaves its last four, and source and target lie
    // in the same buffer.
    xstr_set(xs, xs->s + 28);
    EXPECT_STREQ(xs->s, "cdef");
    // Two characters from offset 1 of cdef are de, again read from the buffer being written.
    xstr_append_size(xs, xs->s + 1, 2);
    EXPECT_STREQ(xs->s, "cdefde");
}

TEST_F(Tlist, PushPopIterate) {
    tlist *l = tlist_create(nullptr, mm);
    int v[4] = {0, 1, 2, 3};
    EXPECT_EQ(tlist_pop(l), nullptr);
    for (int &x : v) EXPECT_EQ(tlist_push(l, &x), &x);
    EXPECT_EQ(tlist_size(l), 4u);

    std::vector<int> seen;
    // The loop ends on a null pointer, so the element whose int is 0 does not stop it: its address
    // is not null.
    tlist_reset(l);
    while (int *x = (int *)tlist_iter_inc(l)) seen.push_back(*x);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(tlist_iter_inc(l), nullptr);

    // popping the element the iterator stands on ends the iteration cleanly
    tlist_reset(l);
    // Three steps return v[0], v[1] and v[2] and leave the iterator on v[3], the tail, which is
    // what the pop takes.
    tlist_iter_inc(l);
    tlist_iter_inc(l);
    tlist_iter_inc(l);
    EXPECT_EQ(tlist_pop(l), &v[3]);
    EXPECT_EQ(tlist_iter_inc(l), nullptr);
    EXPECT_EQ(tlist_pop(l), &v[2]);
    EXPECT_EQ(tlist_pop(l), &v[1]);
    EXPECT_EQ(tlist_pop(l), &v[0]);
    EXPECT_EQ(tlist_pop(l), nullptr);
    EXPECT_EQ(tlist_size(l), 0u);
    EXPECT_EQ(l->head, nullptr);
    EXPECT_EQ(l->tail, nullptr);
    tlist_push(l, &v[2]);
    tlist_reset(l);
    EXPECT_EQ(tlist_iter_inc(l), &v[2]);
    tlist_free(l);
    EXPECT_EQ(mm->totalloc, 0u);
}

// Log of released texts, shared by the tests that pass note_free; each of them clears it first.
std::vector<std::string> freed;
// Records the text before releasing it, since p cannot be read afterwards. It fits only values
// that are terminated texts from a pool.
void note_free(void *p) {
    freed.emplace_back((const char *)p);
    vaduze_free(p);
}

TEST_F(Tlist, FlushFreesEveryElementOnce) {
    freed.clear();
    tlist *l = tlist_create(note_free, mm);
    for (const char *s : {"a", "b", "c"}) tlist_push(l, vaduze_strdup(l, s));
    tlist_flush(l);
    EXPECT_EQ(freed, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(tlist_size(l), 0u);
    // The list stays usable after a flush, and tlist_free passes what is left to the free function
    // too.
    tlist_push(l, vaduze_strdup(l, "d"));
    tlist_free(l);
    EXPECT_EQ(freed.back(), "d");
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Thash, InsertLookupReplaceDelete) {
    freed.clear();
    thash *h = thash_create(nullptr, nullptr, note_free, true, mm);
    char key[] = "alpha";
    thash_set(h, key, vaduze_strdup(h, "1"));
    key[0] = 'X';  // text keys are copied in
    EXPECT_STREQ((char *)thash_get(h, "alpha"), "1");
    EXPECT_EQ(thash_get(h, "Xlpha"), nullptr);
    EXPECT_EQ(thash_get(h, nullptr), nullptr);

    char *two = vaduze_strdup(h, "2");
    thash_set(h, "alpha", two);  // the value it replaces is freed
    EXPECT_EQ(freed, (std::vector<std::string>{"1"}));
    thash_set(h, "alpha", two);  // storing the same value again frees nothing
    EXPECT_EQ(freed.size(), 1u);
    EXPECT_EQ(thash_get(h, "alpha"), two);
    EXPECT_EQ(thash_count(h), 1u);

    EXPECT_TRUE(thash_delete(h, "alpha"));
    EXPECT_FALSE(thash_delete(h, "alpha"));
    EXPECT_EQ(freed.back(), "2");
    EXPECT_EQ(thash_count(h), 0u);
    thash_free(h);
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Thash, GrowsPastItsInitialSize) {
    thash *h = thash_create(nullptr, nullptr, vaduze_free, true, mm);
    size_t initial = h->size;
    const int n = 5000;
    for (int i = 0; i < n; i++) thash_set(h, ("k" + std::to_string(i)).c_str(), vaduze_sprintf(h, "v%d", i));
    EXPECT_EQ(thash_count(h), (size_t)n);
    // 5000 entries take the 16 buckets up to 8192: 4096 would allow 3072 entries, 8192 allows
    // 6144.
    EXPECT_GT(h->size, initial);
    EXPECT_LE(h->used, h->size);
    for (int i = 0; i < n; i++) {
        const char *v = (const char *)thash_get(h, ("k" + std::to_string(i)).c_str());
        ASSERT_NE(v, nullptr) << i;
        ASSERT_EQ(std::string(v), "v" + std::to_string(i));
    }
    // Deleting the even numbers leaves 2500 keys, k1 among them but not k0, so chains must survive
    // losing some of their entries.
    for (int i = 0; i < n; i += 2) ASSERT_TRUE(thash_delete(h, ("k" + std::to_string(i)).c_str()));
    EXPECT_EQ(thash_count(h), (size_t)n / 2);
    EXPECT_EQ(thash_get(h, "k0"), nullptr);
    EXPECT_STREQ((const char *)thash_get(h, "k1"), "v1");
    thash_flush(h);
    EXPECT_EQ(thash_count(h), 0u);
    EXPECT_EQ(thash_get(h, "k1"), nullptr);
    thash_set(h, "again", vaduze_strdup(h, "x"));
    EXPECT_STREQ((const char *)thash_get(h, "again"), "x");
    thash_free(h);
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Thash, IteratesInInsertionOrderAndSurvivesDeletion) {
    thash *h = thash_create(nullptr, nullptr, nullptr, true, mm);
    int v[5] = {0, 1, 2, 3, 4};
    const char *keys[5] = {"e", "d", "c", "b", "a"};
    for (int i = 0; i < 5; i++) thash_set(h, keys[i], &v[i]);

    std::vector<std::string> order;
    const char *k;
    thash_reset(h);
    while (int *x = (int *)thash_iter(h, &k)) {
        // k points at the key held by the entry, so it is copied into order while that entry
        // exists.
        order.push_back(k);
        // removing the entry the iterator would return next skips it
        if (*x == 1) thash_delete(h, "c");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"e", "d", "b", "a"}));
    EXPECT_EQ(thash_iter(h, &k), nullptr);
    EXPECT_EQ(k, nullptr);
    // null stores nothing: it removes the key
    EXPECT_EQ(thash_set(h, "e", nullptr), nullptr);
    // Five keys less c, deleted during the loop, and e, removed by the null, leave three.
    EXPECT_EQ(thash_count(h), 3u);
}

TEST_F(Thash, PointerKeys) {
    thash *h = thash_create(nullptr, nullptr, nullptr, false, mm);
    int a, b;
    thash_set(h, &a, &b);
    thash_set(h, &b, &a);
    EXPECT_EQ(thash_get(h, &a), &b);
    EXPECT_EQ(thash_get(h, &b), &a);
    // Not yet stored, so this is an ordinary miss; text mode turns a null key away instead.
    EXPECT_EQ(thash_get(h, nullptr), nullptr);
    thash_set(h, nullptr, &a);  // a null pointer is a key like any other
    EXPECT_EQ(thash_get(h, nullptr), &a);
}

// thash_merge passes the receiving table as mm, so the copy is made in that table's pool and can
// be released by its free function.
void *copy_text(void *value, void *mm) { return vaduze_strdup(mm, (const char *)value); }

TEST_F(Thash, MergeWithCopiesLeavesTheTablesIndependent) {
    thash *a = thash_create(nullptr, nullptr, vaduze_free, true, mm);
    thash *b = thash_create(nullptr, nullptr, vaduze_free, true, mm);
    thash_set(a, "keep", vaduze_strdup(a, "a"));
    thash_set(a, "both", vaduze_strdup(a, "old"));
    thash_set(b, "both", vaduze_strdup(b, "new"));
    thash_set(b, "only", vaduze_strdup(b, "b"));
    thash_merge(a, b, copy_text);
    thash_free(b);  // a must not hold anything of b's
    EXPECT_EQ(thash_count(a), 3u);
    EXPECT_STREQ((char *)thash_get(a, "keep"), "a");
    EXPECT_STREQ((char *)thash_get(a, "both"), "new");
    EXPECT_STREQ((char *)thash_get(a, "only"), "b");
    thash_merge(a, a, copy_text);
    EXPECT_EQ(thash_count(a), 3u);
}

}  // namespace

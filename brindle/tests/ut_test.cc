// Typed values: the conversion table, rendering, the hash setters and their
// in-place updates, merging, the path helpers and the list helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "brd_test_support.h"

namespace {

// Gives each test a fresh pool and destroys it afterwards, so the many values that tests build
// without freeing go with it.
class Ut : public testing::Test {
  protected:
    void TearDown() override { vaduze_destroy(mm); }
    vaduze *mm = vaduze_create();
};

// One row of the conversion table: make builds a value in the pool it is given, the four fields
// after it are what ut_bool, ut_int, ut_uint and ut_double must return for that value, and what
// names the row in a failure message.
struct Conversion {
    const char *what;
    ut *(*make)(void *mm);
    bool as_bool;
    int32_t as_int;
    uint32_t as_uint;
    double as_double;
};

// The element is 5, yet the table expects true and 0 for this list: having an element makes it
// true, and no number is drawn from it.
ut *list_of_one(void *mm) {
    ut *l = ut_new_uttlist(nullptr, mm);
    utl_add_int(l, 5);
    return l;
}

ut *hash_of_one(void *mm) {
    ut *h = ut_new_utthash(nullptr, mm);
    uth_set_int(h, "k", 5);
    return h;
}

// Numbers are clamped to the target range and fractions cut toward zero: 1e12 gives INT32_MAX and
// UINT32_MAX, -2.75 gives -2 as int and 0 as uint. A bool has no numeric value, so true reads as
// 0. Text reads its leading number, 42abc as 42, but its truth is separate: yes and true count as
// true, and 0.5 counts as false although the double 0.25 is true. Pointers, nulls and errors read
// as false and 0 throughout.
const Conversion kConversions[] = {
    {"bool true", [](void *mm) { return ut_new_bool(true, mm); }, true, 0, 0, 0},
    {"bool false", [](void *mm) { return ut_new_bool(false, mm); }, false, 0, 0, 0},
    {"int -7", [](void *mm) { return ut_new_int(-7, mm); }, true, -7, 0, -7},
    {"int 0", [](void *mm) { return ut_new_int(0, mm); }, false, 0, 0, 0},
    {"uint 9", [](void *mm) { return ut_new_uint(9, mm); }, true, 9, 9, 9},
    {"uint max", [](void *mm) { return ut_new_uint(UINT32_MAX, mm); }, true, INT32_MAX, UINT32_MAX, 4294967295.0},
    {"double 2.75", [](void *mm) { return ut_new_double(2.75, mm); }, true, 2, 2, 2.75},
    {"double -2.75", [](void *mm) { return ut_new_double(-2.75, mm); }, true, -2, 0, -2.75},
    {"double 0.25", [](void *mm) { return ut_new_double(0.25, mm); }, true, 0, 0, 0.25},
    {"double 1e12", [](void *mm) { return ut_new_double(1e12, mm); }, true, INT32_MAX, UINT32_MAX, 1e12},
    {"double -1e12", [](void *mm) { return ut_new_double(-1e12, mm); }, true, INT32_MIN, 0, -1e12},
    {"string yes", [](void *mm) { return ut_new_char("yes", mm); }, true, 0, 0, 0},
    {"string true", [](void *mm) { return ut_new_char("true", mm); }, true, 0, 0, 0},
    {"string no", [](void *mm) { return ut_new_char("no", mm); }, false, 0, 0, 0},
    {"string 1", [](void *mm) { return ut_new_char("1", mm); }, true, 1, 1, 1},
    {"string 0.5", [](void *mm) { return ut_new_char("0.5", mm); }, false, 0, 0, 0.5},
    {"string 42abc", [](void *mm) { return ut_new_char("42abc", mm); }, true, 42, 42, 42},
    {"string -3", [](void *mm) { return ut_new_char("-3", mm); }, true, -3, 0, -3},
    {"string 99999999999", [](void *mm) { return ut_new_char("99999999999", mm); }, true, INT32_MAX, UINT32_MAX,
     99999999999.0},
    {"string empty", [](void *mm) { return ut_new_char(nullptr, mm); }, false, 0, 0, 0},
    {"list of one", list_of_one, true, 0, 0, 0},
    {"empty list", [](void *mm) { return ut_new_uttlist(nullptr, mm); }, false, 0, 0, 0},
    {"hash of one", hash_of_one, true, 0, 0, 0},
    {"empty hash", [](void *mm) { return ut_new_utthash(nullptr, mm); }, false, 0, 0, 0},
    {"pointer", [](void *mm) { return ut_new_ptr(mm, mm); }, false, 0, 0, 0},
    {"null", [](void *mm) { return ut_new_null(mm); }, false, 0, 0, 0},
    {"error", [](void *mm) { return ut_new_err(3, "bad", nullptr, mm); }, false, 0, 0, 0},
};

TEST_F(Ut, ConversionTable) {
    for (const Conversion &c : kConversions) {
        ut *v = c.make(mm);
        EXPECT_EQ(ut_bool(v), c.as_bool) << c.what;
        EXPECT_EQ(ut_int(v), c.as_int) << c.what;
        EXPECT_EQ(ut_uint(v), c.as_uint) << c.what;
        EXPECT_DOUBLE_EQ(ut_double(v), c.as_double) << c.what;
    }
    // NaN equals nothing, itself included, so a table row could not check its double value. It
    // must count as true while both integer readers give 0.
    ut *nan = ut_new_double(std::nan(""), mm);
    EXPECT_TRUE(ut_bool(nan));
    EXPECT_EQ(ut_int(nan), 0);
    EXPECT_EQ(ut_uint(nan), 0u);
    // The readers accept a null value. ut_char answers with an empty text that can be printed, but
    // ut_xstr, ut_tlist, ut_thash and ut_ptr answer null, so their results need a check.
    EXPECT_FALSE(ut_bool(nullptr));
    EXPECT_EQ(ut_int(nullptr), 0);
    EXPECT_EQ(ut_uint(nullptr), 0u);
    EXPECT_EQ(ut_double(nullptr), 0.0);
    EXPECT_EQ(ut_xstr(nullptr), nullptr);
    EXPECT_STREQ(ut_char(nullptr), "");
    EXPECT_EQ(ut_tlist(nullptr), nullptr);
    EXPECT_EQ(ut_thash(nullptr), nullptr);
    EXPECT_EQ(ut_ptr(nullptr), nullptr);
    EXPECT_EQ(ut_errcode(nullptr), 0);
}

TEST_F(Ut, Rendering) {
    char ptr[32];
    snprintf(ptr, sizeof ptr, "%p", (void *)mm);
    ut *list = ut_new_uttlist(nullptr, mm);
    utl_add_char(list, "a");
    utl_add_char(list, "b");
    ut *hash = ut_new_utthash(nullptr, mm);
    uth_set_int(hash, "x", 1);
    uth_set_bool(hash, "y", false);
    ut *nested = ut_new_uttlist(nullptr, mm);
    // A copy goes into nested because list is also rendered on its own below and must not end up
    // with two owners.
    utl_add(nested, ut_copy(list, nested));
    utl_add_uint(nested, 7);
    // Each element or pair is followed by a space, so filled containers end in one. In nested the
    // inner list gives a b with its trailing space, then comes the space after that element, then
    // 7, hence the two spaces in a row.
    struct {
        ut *v;
        std::string text;
    } cases[] = {
        {ut_new_ptr(mm, mm), ptr},
        {ut_new_bool(true, mm), "true"},
        {ut_new_bool(false, mm), "false"},
        {ut_new_int(-12, mm), "-12"},
        {ut_new_uint(4000000000u, mm), "4000000000"},
        {ut_new_double(0.5, mm), "0.5"},
        {ut_new_double(1e20, mm), "1e+20"},
        {ut_new_char("text", mm), "text"},
        {list, "a b "},
        {hash, "x: 1 y: false "},
        {nested, "a b  7 "},
        {ut_new_err(4, "no route", "10.0.0.1", mm), "#4: no route (10.0.0.1)"},
        {ut_new_err(5, nullptr, nullptr, mm), "#5: "},
        {ut_new_null(mm), ""},
    };
    for (auto &c : cases) EXPECT_EQ(ut_char(c.v), c.text);
    ut *s = ut_new_char("own", mm);
    EXPECT_EQ(ut_xstr(s), s->d.as_xstr);  // a string renders as itself
    // Index 11 is the no route error, so a row added above it moves this index.
    EXPECT_EQ(ut_errcode(cases[11].v), 4);
}

TEST_F(Ut, ContainerReaders) {
    ut *h = ut_new_utthash(nullptr, mm);
    uth_set_int(h, "a", 1);
    uth_set_int(h, "b", 2);
    // ut_tlist on a hash builds a new list over the values, two here, which the caller has to
    // free.
    tlist *values = ut_tlist(h);
    EXPECT_EQ(tlist_size(values), 2u);
    tlist_free(values);  // shares the hash's values and must not free them
    EXPECT_EQ(ut_int(uth_get(h, "b")), 2);
    EXPECT_EQ(ut_thash(h), h->d.as_thash);

    ut *i = ut_new_int(3, mm);
    // A value that is no container reads as an empty list or hash, not as null, so the size can be
    // taken directly.
    EXPECT_EQ(tlist_size(ut_tlist(i)), 0u);
    EXPECT_EQ(thash_count(ut_thash(i)), 0u);
    EXPECT_EQ(ut_ptr(i), (void *)&i->d);
    ut *p = ut_new_ptr(&values, mm);
    EXPECT_EQ(ut_ptr(p), (void *)&values);
}

TEST_F(Ut, BuildFromTextContainers) {
    tlist *texts = tlist_create(nullptr, mm);
    tlist_push(texts, (void *)"one");
    tlist_push(texts, (void *)"two");
    ut *l = ut_new_tlist(texts, mm);
    EXPECT_STREQ(ut_char(l), "one two ");
    thash *tt = thash_create(nullptr, nullptr, nullptr, true, mm);
    thash_set(tt, "k", (void *)"v");
    ut *h = ut_new_thash(tt, mm);
    EXPECT_EQ(uth_get(h, "k")->type, T_STRING);
    EXPECT_STREQ(ut_char(uth_get(h, "k")), "v");
    ut_free(l);
    ut_free(h);
}

TEST_F(Ut, TypedSettersUpdateInPlaceOrReplace) {
    ut *h = ut_new_utthash(nullptr, mm);
    ut *i = uth_set_int(h, "n", 1);
    EXPECT_EQ(uth_set_int(h, "n", 2), i);
    EXPECT_EQ(ut_int(uth_get(h, "n")), 2);

    ut *s = uth_set_char(h, "s", "first");
    EXPECT_EQ(uth_set_char(h, "s", "second"), s);
    EXPECT_STREQ(ut_char(s), "second");

    // a different type replaces the value
    ut *n = uth_set_int(h, "s", 5);
    EXPECT_NE(n, s);
    EXPECT_EQ(uth_get(h, "s"), n);
    EXPECT_EQ(n->type, T_INT);

    // From the second row on, a row's first call finds the type left by the row before and must
    // replace it; its second call finds its own type and must return the same value.
    struct {
        ut *(*set)(ut *h);
        ut_type type;
    } setters[] = {
        {[](ut *h) { return uth_set_null(h, "k"); }, T_NULL},
        {[](ut *h) { return uth_set_bool(h, "k", true); }, T_BOOL},
        {[](ut *h) { return uth_set_uint(h, "k", 3); }, T_UINT},
        {[](ut *h) { return uth_set_double(h, "k", 1.5); }, T_DOUBLE},
        {[](ut *h) { return uth_set_ptr(h, "k", h); }, T_PTR},
        {[](ut *h) { return uth_set_xstr(h, "k", nullptr); }, T_STRING},
        {[](ut *h) { return uth_set_tlist(h, "k", nullptr); }, T_LIST},
        {[](ut *h) { return uth_set_thash(h, "k", nullptr); }, T_HASH},
    };
    for (auto &c : setters) {
        ut *first = c.set(h);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->type, c.type);
        EXPECT_EQ(c.set(h), first) << "type " << c.type;
        EXPECT_EQ(uth_get(h, "k"), first);
    }

    // A value that is not a hash answers null to setting and reading a key, and a null key is
    // refused the same way.
    ut *not_hash = ut_new_int(1, mm);
    EXPECT_EQ(uth_set_int(not_hash, "k", 1), nullptr);
    EXPECT_EQ(uth_get(not_hash, "k"), nullptr);
    EXPECT_EQ(uth_set(h, nullptr, ut_new_int(1, mm)), nullptr);
}

TEST_F(Ut, ContainerSettersAdoptKeepOrEmpty) {
    ut *h = ut_new_utthash(nullptr, mm);

    ut *s = uth_set_xstr(h, "s", xstr_create("one", mm));
    // held is the text now inside s. Handing it back would destroy it if the setter freed the old
    // text before looking at the new one.
    xstr *held = s->d.as_xstr;
    EXPECT_EQ(uth_set_xstr(h, "s", held), s);  // storing it back keeps it
    EXPECT_EQ(s->d.as_xstr, held);
    EXPECT_STREQ(held->s, "one");
    xstr *other = xstr_create("two", mm);
    EXPECT_EQ(uth_set_xstr(h, "s", other), s);
    EXPECT_STREQ(ut_char(s), "two");
    uth_set_xstr(h, "s", nullptr);
    EXPECT_STREQ(ut_char(s), "");

    ut *l = uth_set_tlist(h, "l", nullptr);
    utl_add_int(l, 1);
    tlist *list = l->d.as_tlist;
    EXPECT_EQ(uth_set_tlist(h, "l", list), l);
    EXPECT_EQ(tlist_size(l->d.as_tlist), 1u);
    uth_set_tlist(h, "l", nullptr);
    EXPECT_EQ(tlist_size(l->d.as_tlist), 0u);
    // fresh starts without a free function, so freeing it would leave its values behind; adoption
    // has to set ut_free.
    tlist *fresh = tlist_create(nullptr, mm);
    tlist_push(fresh, ut_new_int(9, mm));
    uth_set_tlist(h, "l", fresh);
    EXPECT_EQ(fresh->free_func, ut_free);  // adopted lists free their values
    EXPECT_STREQ(ut_char(l), "9 ");

    ut *t = uth_set_thash(h, "t", nullptr);
    uth_set_int(t, "x", 1);
    EXPECT_EQ(uth_set_thash(h, "t", t->d.as_thash), t);
    EXPECT_EQ(ut_int(uth_get(t, "x")), 1);
    uth_set_thash(h, "t", nullptr);
    EXPECT_EQ(thash_count(t->d.as_thash), 0u);

    // storing a value under the key that holds it keeps it too
    EXPECT_EQ(uth_set(h, "t", t), t);
    EXPECT_EQ(uth_get(h, "t"), t);
}

TEST_F(Ut, MergeCopiesValues) {
    ut *a = ut_new_utthash(nullptr, mm);
    ut *b = ut_new_utthash(nullptr, mm);
    uth_set_int(a, "keep", 1);
    uth_set_int(a, "both", 2);
    uth_set_char(b, "both", "from b");
    uth_set_char(uth_path_create(b, "deep", "er"), "leaf", "x");
    EXPECT_EQ(uth_merge(a, b), a);
    ut_free(b);  // a holds copies, so this frees nothing of a's
    EXPECT_EQ(ut_int(uth_get(a, "keep")), 1);
    EXPECT_STREQ(ut_char(uth_get(a, "both")), "from b");
    EXPECT_STREQ(ut_char(uth_path_get(a, "deep", "er", "leaf")), "x");

    // b may even live inside a
    ut *inner = uth_set(a, "inner", ut_new_utthash(nullptr, a));
    // inner holds a key named inner, so the merge stores 5 in a under the key that holds its own
    // source. The source is replaced during its own merge, and the values must have been copied
    // out before that. inner is not to be used afterwards.
    uth_set_int(inner, "inner", 5);
    uth_merge(a, inner);
    EXPECT_EQ(ut_int(uth_get(a, "inner")), 5);

    ut *i = ut_new_int(1, mm);
    // A target that is no hash is still returned, and so is a hash merged into itself; only the
    // results are checked here.
    EXPECT_EQ(uth_merge(i, a), i);
    EXPECT_EQ(uth_merge(a, a), a);
}

TEST_F(Ut, PathGet) {
    ut *h = ut_new_utthash(nullptr, mm);
    ut *x = uth_set_int(h, "x", 4);
    ut *leaf = uth_set_char(uth_path_create(h, "a", "b"), "c", "deep");
    EXPECT_EQ(uth_path_get(h, "x"), x);
    EXPECT_EQ(uth_path_get(h, "x", "y"), x);  // a leaf ends the walk on the last key
    EXPECT_EQ(uth_path_get(h, "x", "y", "z"), nullptr);
    EXPECT_EQ(uth_path_get(h, "a", "b", "c"), leaf);
    EXPECT_EQ(uth_path_get(h, "a", "missing"), nullptr);
    EXPECT_EQ(uth_path_get(h, "missing", "b", "c"), nullptr);
    EXPECT_EQ(uth_path_get(h, "a", "b", "c", "", "ignored"), leaf);  // an empty key ends the list
    // The underscore form is called with its own terminator. With no key before it, null or empty,
    // the walk takes no step and returns its start.
    EXPECT_EQ(uth_path_get_(h, nullptr), h);
    EXPECT_EQ(uth_path_get_(h, "", nullptr), h);
    EXPECT_EQ(uth_path_get(nullptr, "a"), nullptr);
}

TEST_F(Ut, PathCreate) {
    ut *h = ut_new_utthash(nullptr, mm);
    ut *b = uth_path_create(h, "a", "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, T_HASH);
    EXPECT_EQ(uth_path_get(h, "a", "b"), b);
    EXPECT_EQ(uth_path_create(h, "a", "b"), b);  // existing hashes are reused

    uth_set_int(h, "n", 1);
    ut *n = uth_path_create(h, "n");  // a leaf in the way becomes an empty hash
    EXPECT_EQ(n->type, T_HASH);
    EXPECT_EQ(thash_count(n->d.as_thash), 0u);
    EXPECT_EQ(uth_get(h, "n"), n);
    // Without keys this returns null, whereas uth_path_get_ returns the start.
    EXPECT_EQ(uth_path_create_(h, nullptr), nullptr);
}

TEST_F(Ut, PathCreateOnANonHashDies) {
    // The threadsafe style starts the test program again for the dying statement, so the fixture
    // and i are built anew in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ut *i = ut_new_int(1, mm);
    EXPECT_DEATH(uth_path_create(i, "a"), "Assertion failed");
}

TEST_F(Ut, ListHelpers) {
    ut *l = ut_new_uttlist(nullptr, mm);
    int marker;
    utl_add_null(l);
    utl_add_bool(l, true);
    utl_add_int(l, -1);
    utl_add_uint(l, 2);
    utl_add_double(l, 0.5);
    utl_add_char(l, "s");
    utl_add_xstr(l, xstr_create("x", mm));
    utl_add_tlist(l, nullptr);
    utl_add_thash(l, nullptr);
    ut *p = utl_add_ptr(l, &marker);
    EXPECT_EQ(tlist_size(l->d.as_tlist), 10u);
    EXPECT_EQ(ut_ptr(p), (void *)&marker);
    EXPECT_EQ(l->d.as_tlist->tail->value, p);
    ut_type expected[] = {T_NULL, T_BOOL, T_INT, T_UINT, T_DOUBLE, T_STRING, T_STRING, T_LIST, T_HASH, T_PTR};
    int k = 0;
    for (tlist_item *it = l->d.as_tlist->head; it; it = it->next) EXPECT_EQ(((ut *)it->value)->type, expected[k++]);

    ut *not_list = ut_new_utthash(nullptr, mm);
    EXPECT_EQ(utl_add_int(not_list, 1), nullptr);
    ut *loose = ut_new_int(1, mm);
    // A refused value stays with the caller, which is why loose is freed by hand before the count
    // must be 0.
    EXPECT_EQ(utl_add(not_list, loose), nullptr);
    ut_free(loose);
    ut_free(not_list);
    ut_free(l);
    EXPECT_EQ(mm->totalloc, 0u);
}

TEST_F(Ut, FreeReleasesEverythingAValueOwns) {
    ut *root = ut_new_utthash(nullptr, mm);
    ut *list = uth_set(root, "list", ut_new_uttlist(nullptr, root));
    utl_add_char(list, "a");
    utl_add(list, ut_new_err(1, "m", "d", list));
    uth_set_char(uth_path_create(root, "x", "y", "z"), "k", "v");
    // The copy reaches down through nested hashes; freeing root first and copy second would
    // release something twice if they shared a part.
    ut *copy = ut_copy(root, mm);
    EXPECT_STREQ(ut_char(uth_path_get(copy, "x", "y", "z", "k")), "v");
    // For a list ut_xstr renders into a new text owned by the caller, unlike a string value, which
    // returns its own.
    xstr *text = ut_xstr(uth_get(copy, "list"));
    EXPECT_STREQ(text->s, "a #1: m (d) ");
    xstr_free(text);
    ut_free(root);
    ut_free(copy);
    ut_free(nullptr);
    EXPECT_EQ(mm->totalloc, 0u);
}

}  // namespace

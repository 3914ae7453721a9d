// Memory pools: pool resolution from any allocation, the chunk list, the
// copy and resize operations, the summary, and misuse ending the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "brd_test_support.h"

using brd_test::DebugCapture;

namespace {

// An mmchunk lies directly in front of the data it describes, so one step back gives the header.
// It holds only for pointers the pool handed out.
mmchunk *header(void *data) { return (mmchunk *)data - 1; }

// Memory that vaduze never handed out, with room in front of the pointer so
// that looking for a header there reads only this buffer.
struct Foreign {
    // Zeroed, so the words around the pointer hold no tag unless a test writes one.
    alignas(64) unsigned char bytes[512] = {};
    // Half way in, at offset 256, leaves 256 bytes in front, and as a multiple of 64 it keeps the
    // alignment of the array.
    void *ptr() { return bytes + 256; }
};

TEST(Vaduze, AllocationStandsInForItsPool) {
    vaduze *mm = vaduze_create();
    char *a = (char *)vaduze_alloc(mm, 10);
    // The argument may be the pool or an allocation in it: b is made through a, and c through b.
    char *b = (char *)vaduze_alloc(a, 20);
    char *c = vaduze_strdup(b, "text");
    EXPECT_EQ(header(a)->mgr, mm);
    EXPECT_EQ(header(b)->mgr, mm);
    EXPECT_EQ(header(c)->mgr, mm);
    // 10 + 20 + 5, where text takes four characters and the terminator; the headers are not
    // counted.
    EXPECT_EQ(mm->totalloc, 35u);
    EXPECT_EQ(header(b)->alloc, 20u);
    // a and b must be allocated on neighbouring source lines for this to hold; a line put between
    // them breaks it.
    EXPECT_EQ(header(a)->cline + 1, header(b)->cline);
    EXPECT_NE(std::string(header(a)->cfile).find("vaduze_test.cc"), std::string::npos);
    // destroying through an allocation releases the whole pool (the leak
    // checker of the sanitizer build watches this)
    vaduze_destroy(c);
}

TEST(Vaduze, DataBeginningWithThePoolTagIsNoPool) {
    vaduze *mm = vaduze_create();
    uint32_t *data = (uint32_t *)vaduze_alloc(mm, 64);
    // A pool and an allocation are told apart by more than the first word: user data may start
    // with the pool's own tag and must still lead to mm.
    data[0] = VADUZE_POOL_TAG;
    void *more = vaduze_alloc(data, 8);
    EXPECT_EQ(header(more)->mgr, mm);
    EXPECT_EQ(mm->last, header(more));
    vaduze_destroy(data);
}

TEST(Vaduze, ChunkListKeepsAllocationOrderThroughFrees) {
    vaduze *mm = vaduze_create();
    // A pool starts with a dummy chunk of its own, so the list is never empty and a real chunk has
    // a predecessor.
    mmchunk *dummy = mm->first;
    EXPECT_EQ(mm->last, dummy);
    EXPECT_EQ(dummy->mgr, mm);
    void *a = vaduze_alloc(mm, 1), *b = vaduze_alloc(mm, 2), *c = vaduze_alloc(mm, 3);
    vaduze_free(c);  // the last one: its predecessor becomes last
    EXPECT_EQ(mm->last, header(b));
    EXPECT_EQ(header(b)->next, nullptr);
    void *d = vaduze_alloc(mm, 4);
    EXPECT_EQ(header(b)->next, header(d));
    EXPECT_EQ(header(d)->prev, header(b));
    vaduze_free(b);  // a middle one
    EXPECT_EQ(header(a)->next, header(d));
    EXPECT_EQ(header(d)->prev, header(a));
    // Left are a with 1 byte and d with 4; c's 3 and b's 2 were taken off.
    EXPECT_EQ(mm->totalloc, 5u);
    vaduze_free(d);
    vaduze_free(a);
    EXPECT_EQ(mm->last, dummy);
    EXPECT_EQ(dummy->next, nullptr);
    EXPECT_EQ(mm->totalloc, 0u);
    void *e = vaduze_alloc(mm, 6);
    EXPECT_EQ(dummy->next, header(e));
    vaduze_destroy(mm);
}

TEST(Vaduze, ResizeCopyAndZeroFill) {
    vaduze *mm = vaduze_create();
    vaduze *other = vaduze_create();
    char *a = (char *)vaduze_alloc(mm, 8);
    memcpy(a, "abcdefgh", 8);

    // Each vaduze_realloc result replaces the pointer passed in, which must not be used again.
    char *smaller = (char *)vaduze_realloc(a, 3, nullptr);
    EXPECT_EQ(header(smaller)->alloc, 3u);
    EXPECT_EQ(std::string(smaller, 3), "abc");

    char *same = (char *)vaduze_realloc(smaller, 0, nullptr);  // 0 keeps the size
    EXPECT_EQ(header(same)->alloc, 3u);
    EXPECT_EQ(std::string(same, 3), "abc");

    char *larger = (char *)vaduze_realloc(same, 100, nullptr);
    EXPECT_EQ(std::string(larger, 3), "abc");

    // Size 0 with another pool moves the block at its 100 bytes, and both totals follow: mm drops
    // to 0, other rises to 100.
    char *moved = (char *)vaduze_realloc(larger, 0, other);
    EXPECT_EQ(header(moved)->mgr, other);
    EXPECT_EQ(mm->totalloc, 0u);
    EXPECT_EQ(other->totalloc, 100u);

    char *copy = (char *)vaduze_copy(moved, mm);
    EXPECT_EQ(header(copy)->mgr, mm);
    EXPECT_EQ(memcmp(copy, moved, 100), 0);
    EXPECT_EQ(header(vaduze_copy(moved, nullptr))->mgr, other);

    unsigned char *z = (unsigned char *)vaduze_zalloc(mm, 256);
    for (int i = 0; i < 256; i++) ASSERT_EQ(z[i], 0);

    // Null text gives null, but an empty text is a real allocation holding the terminator.
    EXPECT_EQ(vaduze_strdup(mm, nullptr), nullptr);
    EXPECT_STREQ(vaduze_strdup(mm, ""), "");
    vaduze_destroy(other);
    vaduze_destroy(mm);
}

TEST(Vaduze, FormattedTextIsCutAt8191Characters) {
    vaduze *mm = vaduze_create();
    EXPECT_STREQ(vaduze_sprintf(mm, "%s-%d", "x", 5), "x-5");
    std::string longer(9000, 'q');
    char *cut = vaduze_sprintf(mm, "%s", longer.c_str());
    // 9000 characters are cut to 8191, which with the terminator fill 8192 bytes.
    EXPECT_EQ(strlen(cut), 8191u);
    EXPECT_EQ(header(cut)->alloc, 8192u);
    vaduze_destroy(mm);
}

TEST(Vaduze, SummaryListsLiveAllocations) {
    vaduze *mm = vaduze_create();
    char pool[32];
    snprintf(pool, sizeof pool, "%p", (void *)mm);
    {
        // Verbosity 3 lets the summary at level 2 through; an empty pool gives the start, total
        // and end lines alone.
        DebugCapture cap(3);
        vaduze_summary(mm, 2);
        ASSERT_EQ(cap.texts().size(), 3u);
        EXPECT_EQ(cap.texts()[0], std::string("vaduze_summary(): --- VADUZE MEMORY SUMMARY START (") + pool + ") ---\n");
        EXPECT_EQ(cap.texts()[1], "vaduze_summary(): --- total memory allocated: 0 bytes\n");
        EXPECT_EQ(cap.texts()[2], std::string("vaduze_summary(): --- VADUZE MEMORY SUMMARY END (") + pool + ") ---\n");
    }
    // Called directly, _vaduze_alloc takes the file and line as arguments, which makes the summary
    // lines predictable.
    void *a = _vaduze_alloc(mm, 5, "one.c", 10);
    void *b = _vaduze_alloc(mm, 7, "two.c", 20);
    {
        DebugCapture cap(3);
        // b stands in for the pool. The list runs in allocation order, 5 + 7 bytes make the total
        // of 12, and level 3 still passes at verbosity 3.
        vaduze_summary(b, 3);
        ASSERT_EQ(cap.texts().size(), 5u);
        EXPECT_EQ(cap.texts()[1], "vaduze_summary(): --- total memory allocated: 12 bytes\n");
        char line[128];
        snprintf(line, sizeof line, "vaduze_summary():   %p: 5B for one.c:10\n", a);
        EXPECT_EQ(cap.texts()[2], line);
        snprintf(line, sizeof line, "vaduze_summary():   %p: 7B for two.c:20\n", b);
        EXPECT_EQ(cap.texts()[3], line);
        cap.clear();
        vaduze_summary(mm, 4);  // above the verbosity: nothing
        EXPECT_TRUE(cap.texts().empty());
    }
    {
        DebugCapture cap(12);
        vaduze_destroy(mm);
        ASSERT_EQ(cap.texts().size(), 1u);
        EXPECT_NE(cap.texts()[0].find(std::string(pool) + ": freeing\n"), std::string::npos);
    }
}

TEST(Vaduze, DestroyReleasesEveryKindOfAllocation) {
    // Containers and values made in one pool all go with it; the leak checker
    // of the sanitizer build fails this test otherwise.
    vaduze *mm = vaduze_create();
    // Sizes run from 0 to 1393, so a request for no bytes is part of it.
    for (int i = 0; i < 200; i++) vaduze_alloc(mm, (size_t)i * 7);
    xstr *xs = xstr_create("start", mm);
    for (int i = 0; i < 100; i++) xstr_append(xs, "more text ");
    tlist *l = tlist_create(vaduze_free, mm);
    for (int i = 0; i < 50; i++) tlist_push(l, vaduze_sprintf(l, "%d", i));
    thash *t = thash_create(nullptr, nullptr, vaduze_free, true, mm);
    for (int i = 0; i < 100; i++) thash_set(t, std::to_string(i).c_str(), vaduze_strdup(t, "v"));
    ut *tree = ut_new_utthash(nullptr, mm);
    uth_set_char(uth_path_create(tree, "a", "b", "c"), "leaf", "value");
    utl_add_int(uth_set(tree, "list", ut_new_uttlist(nullptr, tree)), 3);
    vaduze_destroy(mm);
}

TEST(VaduzeDeath, MisuseEndsTheProcessWithTheCallersLocation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Foreign foreign;
    EXPECT_DEATH(vaduze_alloc(foreign.ptr(), 4),
                 "Requested allocation in invalid space \\(called from .*vaduze_test\\.cc:[0-9]+\\)");
    EXPECT_DEATH(vaduze_zalloc(nullptr, 4), "Requested allocation in invalid space");
    EXPECT_DEATH(vaduze_destroy(foreign.ptr()),
                 "Requested deallocation of invalid space \\(called from .*vaduze_test\\.cc:[0-9]+\\)");
    // Freeing, resizing and copying report a failed assertion, not the invalid space message of
    // allocating and destroying.
    EXPECT_DEATH(vaduze_free(foreign.ptr()), "vaduze_free\\(\\): Assertion failed");
    EXPECT_DEATH(vaduze_realloc(foreign.ptr(), 4, nullptr), "Assertion failed");
    EXPECT_DEATH(vaduze_copy(nullptr, nullptr), "Assertion failed");
}

TEST(VaduzeDeath, ForeignDataWithThePoolTagIsNoPool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Foreign foreign;
    uint32_t tag = VADUZE_POOL_TAG;
    // The tag alone sits among zero bytes, so the rest of what the pool checks has to turn it
    // down.
    memcpy(foreign.ptr(), &tag, sizeof tag);
    EXPECT_DEATH(vaduze_alloc(foreign.ptr(), 4), "Requested allocation in invalid space");
    EXPECT_DEATH(vaduze_destroy(foreign.ptr()), "Requested deallocation of invalid space");
}

TEST(VaduzeDeath, SecondReleaseIsMisuse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the address sanitizer the cleared tag is what stops the second
    // release; with it, the sanitizer stops the read of freed memory first.
    EXPECT_DEATH(
        {
            vaduze *mm = vaduze_create();
            void *p = vaduze_alloc(mm, 16);
            vaduze_free(p);
            vaduze_free(p);
        },
        "Assertion failed|heap-use-after-free");
    // The pool is made inside the statement, which runs only in the child process, so the parent
    // has nothing to release.
    EXPECT_DEATH(
        {
            vaduze *mm = vaduze_create();
            vaduze_destroy(mm);
            vaduze_destroy(mm);
        },
        "Requested deallocation of invalid space|heap-use-after-free");
}

TEST(VaduzeDeath, ExhaustionAndOverflowEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vaduze *mm = vaduze_create();
    // SIZE_MAX - 8 plus the header exceeds size_t and would wrap round to a small size; SIZE_MAX /
    // 2 does not wrap but is more than can be had.
    EXPECT_DEATH(vaduze_alloc(mm, SIZE_MAX - 8), "Out of memory \\(called from .*vaduze_test\\.cc:[0-9]+\\)");
    EXPECT_DEATH(vaduze_alloc(mm, SIZE_MAX / 2), "Out of memory \\(called from .*vaduze_test\\.cc:[0-9]+\\)");
    vaduze_destroy(mm);
}

}  // namespace

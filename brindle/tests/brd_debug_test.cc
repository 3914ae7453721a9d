// Debug output, its prefixes and line continuation, the syslog mode, fatal
// errors and the checked allocation.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "brd_test_support.h"

using brd_test::DebugCapture;

namespace {

// The text after a "[%3u.%03u] " timestamp, or "<no timestamp>".
std::string after_stamp(const std::string &text) {
    size_t i = 0;
    // Each check steps past the character it accepts, so i always stands at the next unread one.
    if (text.empty() || text[i++] != '[') return "<no timestamp>";
    while (i < text.size() && text[i] == ' ') i++;
    // Remembers where the digits start; if i has not moved by the end of the loop, there was no
    // number. "[  0.000] fn" passes and gives "fn".
    size_t digits = i;
    while (i < text.size() && isdigit((unsigned char)text[i])) i++;
    if (i == digits || i >= text.size() || text[i++] != '.') return "<no timestamp>";
    // The fraction must have exactly three digits, while the whole seconds may have more than
    // three.
    for (int k = 0; k < 3; k++)
        if (i >= text.size() || !isdigit((unsigned char)text[i++])) return "<no timestamp>";
    if (text.compare(i, 2, "] ") != 0) return "<no timestamp>";
    return text.substr(i + 2);
}

// A message is printed when its level is not above the verbosity, so level 0 and negative levels
// show even at verbosity 0.
TEST(Debug, LevelGatesOutput) {
    struct Case {
        int verbosity, level;
        bool printed;
    } cases[] = {{0, 1, false}, {0, 0, true}, {1, 1, true}, {3, 4, false}, {20, 15, true}, {0, -1, true}};
    for (const Case &c : cases) {
        // A new capture for each case empties the list and ends any open line.
        DebugCapture cap(c.verbosity);
        _dbg("f.c", 1, "fn", c.level, "hello\n");
        EXPECT_EQ(cap.texts().size(), c.printed ? 1u : 0u) << "debug " << c.verbosity << " level " << c.level;
    }
}

// The timestamp joins the prefix at verbosity 6, and the file and line at 10. The cases sit on
// both sides of each limit.
TEST(Debug, PrefixFollowsVerbosity) {
    struct Case {
        int verbosity;
        bool stamped;
        const char *text;
    } cases[] = {
        {1, false, "fn(): hello 42\n"},
        {5, false, "fn(): hello 42\n"},
        {6, true, "fn(): hello 42\n"},
        {9, true, "fn(): hello 42\n"},
        {10, true, "src/f.c:77 fn(): hello 42\n"},
        {15, true, "src/f.c:77 fn(): hello 42\n"},
    };
    for (const Case &c : cases) {
        DebugCapture cap(c.verbosity);
        _dbg("src/f.c", 77, "fn", 1, "hello %d\n", 42);
        ASSERT_EQ(cap.texts().size(), 1u);
        EXPECT_EQ(c.stamped ? after_stamp(cap.texts()[0]) : cap.texts()[0], c.text) << "debug " << c.verbosity;
    }
}

TEST(Debug, FirstTimestampIsZero) {
    // A fresh process (death tests re-run the program) has stamped nothing yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no callback the text goes to standard error, where the pattern looks. Only the first
    // stamp is fixed at 0.000; the second may show time that has passed.
    EXPECT_EXIT(
        {
            debug = 7;
            debugcb = nullptr;
            _dbg("f.c", 1, "fn", 1, "first\n");
            _dbg("f.c", 1, "fn", 1, "second\n");
            exit(0);
        },
        testing::ExitedWithCode(0), "^\\[  0\\.000\\] fn\\(\\): first\n\\[ *[0-9]+\\.[0-9]{3}\\] fn\\(\\): second\n$");
}

// The return value tells whether the line is now finished. While it is false, the next message is
// appended without a prefix, even one from another source line.
TEST(Debug, UnfinishedLineContinuesWithoutPrefix) {
    DebugCapture cap(3);
    EXPECT_FALSE(_dbg("f.c", 1, "fn", 1, "counting:"));
    EXPECT_FALSE(_dbg("f.c", 2, "fn", 1, " 1"));
    EXPECT_TRUE(_dbg("f.c", 3, "fn", 1, " 2\n"));
    EXPECT_TRUE(_dbg("f.c", 4, "other", 1, "next\n"));
    // a negative level continues even after a finished line
    EXPECT_TRUE(_dbg("f.c", 5, "fn", -1, "raw\n"));
    EXPECT_EQ(cap.joined(), "fn(): counting: 1 2\nother(): next\nraw\n");
}

TEST(Debug, SuppressedAndEmptyMessagesKeepTheLineState) {
    DebugCapture cap(2);
    _dbg("f.c", 1, "fn", 1, "open");
    // The hidden text ends in a newline, but as it is not printed the line stays open and the
    // result stays false.
    EXPECT_FALSE(_dbg("f.c", 1, "fn", 9, "hidden\n"));
    EXPECT_FALSE(_dbg("f.c", 1, "fn", -1, "%s", ""));
    _dbg("f.c", 1, "fn", 1, " end\n");
    // An empty message reports the state as it stands, here a finished line.
    EXPECT_TRUE(_dbg("f.c", 1, "fn", -1, "%s", ""));
    _dbg("f.c", 1, "fn", 1, "new\n");
    EXPECT_EQ(cap.joined(), "fn(): open end\nfn(): new\n");
}

TEST(Debug, LongMessageIsCutToTheBuffer) {
    DebugCapture cap(1);
    std::string longer(20000, 'x');
    EXPECT_FALSE(_dbg("f.c", 1, "fn", 1, "%s\n", longer.c_str()));
    ASSERT_EQ(cap.texts().size(), 1u);
    // The limit covers the prefix as well: 6 characters of "fn(): " and 8185 of the text. The
    // final newline is cut off, which is why the call returns false.
    EXPECT_EQ(cap.texts()[0].size(), 8191u);
    EXPECT_EQ(cap.texts()[0].substr(0, 6), "fn(): ");
}

TEST(Debug, SyslogModeHasNoTimestamps) {
    struct Case {
        int verbosity;
        const char *text;
    } cases[] = {{3, "fn(): up\n"}, {7, "fn(): up\n"}, {9, "fn(): up\n"}, {10, "d/f.c:9 fn(): up\n"}};
    for (const Case &c : cases) {
        DebugCapture cap(c.verbosity);
        // Replaces the callback that the capture installed, so its list must stay empty; the
        // capture's destructor restores the earlier one.
        debugcb = BRD_DEBUGCB_SYSLOG;
        // The record is shared by the whole program, so entries of earlier cases must go first.
        brd_test::syslog_entries().clear();
        _dbg("d/f.c", 9, "fn", 1, "up\n");
        ASSERT_EQ(brd_test::syslog_entries().size(), 1u);
        EXPECT_EQ(brd_test::syslog_entries()[0].priority, LOG_INFO);
        EXPECT_EQ(brd_test::syslog_entries()[0].text, c.text) << "debug " << c.verbosity;
        EXPECT_TRUE(cap.texts().empty());
    }
}

TEST(Debug, DieReportsLocationAndMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(_die("src/x.c", 12, "work", "bad value %d", 7), "src/x\\.c:12 work\\(\\): bad value 7\n");
    // A null format is allowed and gives the fixed text "aborting".
    EXPECT_DEATH(_die("src/x.c", 13, "work", nullptr), "src/x\\.c:13 work\\(\\): aborting\n");
    EXPECT_DEATH(die("from the macro"), R"(brd_debug_test\.cc:[0-9]+ TestBody\(\): from the macro)");
    // Longer than the 8191 characters at which debug output is cut, to show that a fatal message
    // is kept whole.
    std::string longer(10000, 'y');
    EXPECT_DEATH(_die("f.c", 1, "fn", "%s!", longer.c_str()), "y{10000}!");
}

// The test's syslog copies only priorities of LOG_ERR or more severe to standard error, so a match
// also proves that the message was not logged as mere information.
TEST(Debug, DieInSyslogModeAlsoLogs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            debugcb = BRD_DEBUGCB_SYSLOG;
            _die("f.c", 3, "fn", "lost %s", "disk");
        },
        R"(syslog\([0-9]\): f\.c:3 fn\(\): lost disk)");
}

TEST(Debug, CheckedAllocation) {
    DebugCapture cap(15);
    void *p = brd_malloc(123);
    ASSERT_NE(p, nullptr);
    free(p);
    ASSERT_EQ(cap.texts().size(), 1u);
    std::string text = after_stamp(cap.texts()[0]);
    EXPECT_NE(text.find("brd_debug.cc:"), std::string::npos) << text;
    // Compares from the first space on, which leaves out the path and the line number of the
    // allocation code.
    EXPECT_EQ(text.substr(text.find(' ')), " brd_malloc(): 123\n");
}

TEST(Debug, CheckedAllocationDiesWhenMemoryIsExhausted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With a 64-bit size_t, SIZE_MAX / 2 is the number in the pattern, a request that no allocator
    // can meet. The support file makes AddressSanitizer return null for it instead of stopping the
    // program itself.
    EXPECT_DEATH(brd_malloc(SIZE_MAX / 2), "brd_malloc\\(9223372036854775807\\) failed, out of memory");
}

}  // namespace

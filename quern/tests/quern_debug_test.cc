// Flag letters, trace lines, prefixes and the debug stream, through the small
// test host.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "quern_child.h"
#include "quern_debug.h"
#include "quern_test_host.h"

namespace {

// The process id keeps test programs running at the same time apart. Within one program the same
// name gives the same path.
std::string temp_path(const char *name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid()))).string();
}

// A file that cannot be opened reads as "", so a test cannot tell a missing file from an empty one
// here.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

quern_token text(const char *s) { return {QUERN_TOKEN_TEXT, s, nullptr}; }
quern_token func(quern_builtin_func *f) { return {QUERN_TOKEN_FUNC, nullptr, f}; }

// A macro call: its name token followed by its arguments.
struct Call {
    // argv points into tokens, so tokens must not grow or move once the constructor is done.
    std::vector<quern_token> tokens;
    std::vector<quern_token *> argv;
    Call(const char *name, std::initializer_list<quern_token> args) {
        tokens.push_back(text(name));
        tokens.insert(tokens.end(), args);
        // Pointers are taken only when tokens is complete, because an earlier push_back or insert
        // could have moved its elements.
        for (auto &t : tokens) argv.push_back(&t);
    }
    // A copied argv would still point into the tokens of the source. The rows of TraceLines build
    // their Call in place and need no copy.
    Call(const Call &) = delete;
    // Counts the name token too: foo with two arguments gives 3.
    int argc() const { return int(argv.size()); }
};

// Fails the test on a letter debug_decode rejects, but still returns the -1. Since decoding
// discards a half-written trace line, call this before trace_pre, not between it and trace_post.
int flags(const char *letters) {
    int level = debug_decode(letters);
    EXPECT_GE(level, 0) << letters;
    return level;
}

// Each test writes its debug output to a file of its own.
class DebugFile : public testing::Test {
protected:
    std::string path = temp_path("quern_debug");
    // The old file goes first because debug_set_output appends, and every test of this fixture
    // uses the same path. host_reset comes before debug_init so that the module starts with known
    // globals and an empty report list.
    void SetUp() override {
        host_reset();
        std::remove(path.c_str());
        debug_init();
        ASSERT_TRUE(debug_set_output(path.c_str()));
    }
    // Takes debug off the file before the file is removed.
    void TearDown() override {
        debug_set_output(nullptr);
        std::remove(path.c_str());
    }
    // Traced text may still sit in the stream's buffer, so it is flushed before the file is read.
    // debug is null after debug_set_output("").
    std::string output() {
        if (debug) std::fflush(debug);
        return slurp(path);
    }
};

TEST(DebugDecode, Letters) {
    struct {
        const char *letters;
        // Letters add up as bits: "lfx" is 0x10 + 0x20 + 0x200 = 0x230, and a repeated letter
        // counts once. Null and "" give the same 7 as "aeq", V sets all ten bits (1023), and a
        // single unknown letter turns the whole result into -1.
        int level;
    } cases[] = {
        {nullptr, 7}, {"", 7},       {"aeq", 7},   {"a", 1},       {"e", 2},     {"q", 4},
        {"t", 8},     {"l", 0x10},   {"f", 0x20},  {"p", 0x40},    {"c", 0x80},  {"i", 0x100},
        {"x", 0x200}, {"V", 1023},   {"tV", 1023}, {"aaa", 1},     {"lfx", 0x230},
        {"aZ", -1},   {"A", -1},     {" ", -1},    {"a e", -1},    {"v", -1},
    };
    for (auto &c : cases) EXPECT_EQ(debug_decode(c.letters), c.level) << (c.letters ? c.letters : "(null)");
}

// Each row sends one call through trace_pre and then trace_post, and compares just the text that
// this row added to the file.
TEST_F(DebugFile, TraceLines) {
    struct Case {
        const char *what;
        const char *letters;
        // With 0 the prefix drops the file as well as the line, even when both f and l are set.
        int line;
        int id;
        // With 3, "ab" is printed whole while "abc", already at the limit, becomes "abc..."; 0
        // turns cutting off.
        int limit;
        Call call;
        // Null leaves out the arrow and ends the line after the arguments, whereas "" still prints
        // an empty pair of quotes.
        const char *expanded;
        const char *want;
    } cases[] = {
        {"arguments, expansion, quotes", "aeq", 0, 1, 0, {"foo", {text("one"), text("two")}}, "res",
         "querntrace: -1- foo(`one', `two') -> `res'\n"},
        {"no quoting", "ae", 0, 1, 0, {"foo", {text("one"), text("two")}}, "res",
         "querntrace: -1- foo(one, two) -> res\n"},
        {"expansion only", "eq", 0, 1, 0, {"foo", {text("one")}}, "res", "querntrace: -1- foo -> `res'\n"},
        {"arguments only", "aq", 0, 1, 0, {"foo", {text("one")}}, "res", "querntrace: -1- foo(`one')\n"},
        {"no arguments", "aeq", 0, 1, 0, {"foo", {}}, "res", "querntrace: -1- foo -> `res'\n"},
        {"empty argument and expansion", "aeq", 0, 1, 0, {"foo", {text("")}}, "",
         "querntrace: -1- foo(`') -> `'\n"},
        {"no expansion text", "aeq", 0, 1, 0, {"foo", {text("one")}}, nullptr, "querntrace: -1- foo(`one')\n"},
        {"file and line", "aeqfl", 12, 1, 0, {"foo", {text("x")}}, "y",
         "querntrace:in.qrn:12: -1- foo(`x') -> `y'\n"},
        {"line only", "aeql", 12, 1, 0, {"foo", {text("x")}}, "y", "querntrace:12: -1- foo(`x') -> `y'\n"},
        {"file only", "aeqf", 12, 1, 0, {"foo", {text("x")}}, "y", "querntrace:in.qrn: -1- foo(`x') -> `y'\n"},
        {"no input position", "aeqfl", 0, 1, 0, {"foo", {text("x")}}, "y", "querntrace: -1- foo(`x') -> `y'\n"},
        {"call id", "aeqx", 0, 7, 0, {"foo", {text("x")}}, "y", "querntrace: -1- id 7: foo(`x') -> `y'\n"},
        {"limit cuts texts as long as it", "aeq", 0, 1, 3, {"foo", {text("abc"), text("ab"), text("abcdef")}}, "xyz",
         "querntrace: -1- foo(`abc...', `ab', `abc...') -> `xyz...'\n"},
        {"limit of one", "aeq", 0, 1, 1, {"foo", {text("")}}, "ab", "querntrace: -1- foo(`') -> `a...'\n"},
        {"builtin arguments", "aeq", 0, 1, 0, {"foo", {func(host_builtin_define), text("x"), func(host_builtin_dnl)}},
         "", "querntrace: -1- foo(<define>, `x', <dnl>) -> `'\n"},
        {"percent signs are text", "aeq", 0, 1, 0, {"a%d", {text("%s%d%"), text("%l%")}}, "100%",
         "querntrace: -1- a%d(`%s%d%', `%l%') -> `100%'\n"},
        {"call traced twice", "aeqc", 0, 1, 0, {"foo", {text("one"), text("two")}}, "res",
         "querntrace: -1- foo(`one', `two') -> ???\nquerntrace: -1- foo(...) -> `res'\n"},
        {"call traced twice, no arguments", "eqc", 0, 1, 0, {"foo", {}}, "res",
         "querntrace: -1- foo -> ???\nquerntrace: -1- foo -> `res'\n"},
        {"call traced twice, arguments hidden", "cx", 0, 4, 0, {"foo", {text("one")}}, "res",
         "querntrace: -1- id 4: foo -> ???\nquerntrace: -1- id 4: foo(...)\n"},
    };
    for (auto &c : cases) {
        // All rows share one file, so the length of the earlier output marks where this row's text
        // begins.
        std::string before = output();
        debug_level = flags(c.letters);
        current_file = "in.qrn";
        current_line = c.line;
        expansion_level = 1;
        max_debug_argument_length = c.limit;
        // argc includes the name, so a call without arguments passes 1 and is printed without
        // parentheses.
        trace_pre(c.call.tokens[0].text, c.id, c.call.argc(), c.call.argv.data());
        // trace_post gets no argv. Under flag c its second line can therefore show only from argc
        // that there were arguments, as "foo(...)".
        trace_post(c.call.tokens[0].text, c.id, c.call.argc(), c.expanded);
        EXPECT_EQ(output().substr(before.size()), c.want) << c.what;
    }
}

TEST_F(DebugFile, QuotesAndLevelsComeFromTheHost) {
    debug_level = flags("aeq");
    lquote = "<<";
    rquote = ">>";
    expansion_level = 12;
    Call call("bar", {text("v")});
    trace_pre("bar", 0, call.argc(), call.argv.data());
    trace_post("bar", 0, call.argc(), "w");
    // The id 3 is passed here too but stays unprinted until the call id flag is set below.
    trace_prepre("bar", 3);
    // Sets the bit directly, without going through debug_decode.
    debug_level |= QUERN_DEBUG_CALLID;
    expansion_level = 0;
    trace_prepre("baz", 3);
    EXPECT_EQ(output(),
              "querntrace: -12- bar(<<v>>) -> <<w>>\n"
              "querntrace: -12- bar ...\n"
              "querntrace: -0- id 3: baz ...\n");
}

TEST_F(DebugFile, DecodingDiscardsAnOpenLine) {
    debug_level = flags("aeq");
    expansion_level = 1;
    Call call("foo", {text("one")});
    trace_pre("foo", 1, call.argc(), call.argv.data());
    EXPECT_EQ(output(), "");  // the line waits for the expansion
    // Decoding in the middle of a call drops the waiting "querntrace: -1- foo(`one')", so
    // trace_post adds its arrow and text to nothing and the line comes out without a prefix.
    debug_level = flags("eq");
    trace_post("foo", 1, call.argc(), "res");
    EXPECT_EQ(output(), " -> `res'\n");
}

TEST_F(DebugFile, NoStreamMeansNoOutput) {
    // An empty name turns debug output off and counts as success.
    ASSERT_TRUE(debug_set_output(""));
    EXPECT_EQ(debug, nullptr);
    debug_level = flags("V");
    current_line = 3;
    Call call("foo", {text("one")});
    // With every flag on, each writer is called once while debug is null; none of them may crash
    // or keep text.
    trace_prepre("foo", 1);
    trace_pre("foo", 1, call.argc(), call.argv.data());
    trace_post("foo", 1, call.argc(), "res");
    debug_message_prefix();
    debug_flush_files();
    // lines traced meanwhile are gone, not held back for the next stream
    ASSERT_TRUE(debug_set_output(path.c_str()));
    trace_prepre("bar", 2);
    // Only bar shows up, without a leftover prefix or any part of foo. The file name "stdin" is
    // the one host_reset sets.
    EXPECT_EQ(output(), "querntrace:stdin:3: -0- id 2: bar ...\n");
}

TEST_F(DebugFile, MessagePrefix) {
    struct {
        const char *letters;
        int line;
        // The prefix ends in a colon and a space without a newline, so the rows run on in one line
        // of the file and are told apart by offset alone.
        const char *want;
    } cases[] = {
        {"aeq", 12, "querndebug: "},
        {"f", 12, "querndebug:in.qrn: "},
        {"l", 12, "querndebug:12: "},
        {"fl", 12, "querndebug:in.qrn:12: "},
        {"fl", 0, "querndebug: "},
    };
    current_file = "in.qrn";
    for (auto &c : cases) {
        std::string before = output();
        debug_level = flags(c.letters);
        current_line = c.line;
        debug_message_prefix();
        EXPECT_EQ(output().substr(before.size()), c.want) << c.letters << " line " << c.line;
    }
}

TEST_F(DebugFile, InconsistentHostStopsTheProgram) {
    // With a set, trace_pre prints the arguments and so comes upon the bad token.
    debug_level = flags("a");
    Call unlisted("foo", {text("x"), func(host_builtin_unlisted)});
    // EXPECT_DEATH runs the call in a child process, so the second check starts from an unchanged
    // stream and host. The pattern is matched against what the child wrote to stderr, hence the
    // escaped parentheses.
    EXPECT_DEATH(trace_pre("foo", 1, unlisted.argc(), unlisted.argv.data()),
                 "INTERNAL ERROR: builtin not found in builtin table! \\(trace_pre \\(\\)\\)");
    // The void token follows the name token, so it is met as the first argument.
    Call bad("foo", {{QUERN_TOKEN_VOID, nullptr, nullptr}});
    EXPECT_DEATH(trace_pre("foo", 1, bad.argc(), bad.argv.data()),
                 "INTERNAL ERROR: bad token data type \\(trace_pre \\(\\)\\)");
}

TEST_F(DebugFile, FileIsAppendedToAndClosedOnExec) {
    // Lets go of the fixture's stream first, because the ofstream below truncates the file and
    // writes it anew.
    debug_set_output(nullptr);
    {
        std::ofstream out(path);
        out << "earlier\n";
    }
    ASSERT_TRUE(debug_set_output(path.c_str()));
    ASSERT_NE(debug, nullptr);
    EXPECT_GE(fileno(debug), 3);
    // Keeps a program started through exec from inheriting the debug file.
    EXPECT_TRUE(fcntl(fileno(debug), F_GETFD) & FD_CLOEXEC);
    debug_message_prefix();
    debug_flush_files();  // written through without closing
    EXPECT_EQ(slurp(path), "earlier\nquerndebug: ");
    ASSERT_TRUE(debug_set_output(""));
    // The same text as before the close: what the flush wrote is not written a second time.
    EXPECT_EQ(slurp(path), "earlier\nquerndebug: ");
    EXPECT_TRUE(host_errors.empty());
}

TEST_F(DebugFile, UnopenableFileKeepsTheCurrentStream) {
    FILE *before = debug;
    EXPECT_FALSE(debug_set_output("/nonexistent-dir/debug.log"));
    // The pointer alone would not show that the stream is still open; the prefix written below
    // does.
    EXPECT_EQ(debug, before);
    debug_message_prefix();
    EXPECT_EQ(output(), "querndebug: ");
}

TEST_F(DebugFile, LostDebugTextIsReportedWhenTheStreamCloses) {
    // Writes to /dev/full fail with ENOSPC, which stands in for a full disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    testing::internal::CaptureStderr();  // flushes every stream: before the writes
    ASSERT_TRUE(debug_set_output("/dev/full"));
    debug_message_prefix();  // held in the stream's buffer
    // Leaving /dev/full closes its stream, and only then does the buffered prefix get written and
    // fail. The call still succeeds, since its result concerns the new file.
    ASSERT_TRUE(debug_set_output(path.c_str()));
    // a flush that failed earlier is reported at the close as well
    ASSERT_TRUE(debug_set_output("/dev/full"));
    debug_message_prefix();
    debug_flush_files();
    ASSERT_TRUE(debug_set_output(path.c_str()));
    std::string said = testing::internal::GetCapturedStderr();
    // One report for each visit to /dev/full: the first fails at the close, the second already at
    // the flush.
    ASSERT_EQ(host_errors.size(), 2u) << said;
    for (auto &e : host_errors) {
        // warning_status is 0 here, so quern_error returns and the switch to the new stream can
        // finish.
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.message, "error writing to debug stream");
    }
    EXPECT_EQ(host_errors[0].errnum, ENOSPC);
    // the flush's error number is gone unless the close failed too
    EXPECT_TRUE(host_errors[1].errnum == 0 || host_errors[1].errnum == ENOSPC);
    EXPECT_EQ(retcode, 1);
    // the new stream is installed all the same
    debug_message_prefix();
    EXPECT_EQ(output(), "querndebug: ");

    // with fatal warnings the report ends the process
    warning_status = 1;
    // Runs in a child, so this process lives on. The exit code 1 is the warning_status that
    // quern_error receives and passes to exit.
    EXPECT_EXIT(
        {
            debug_set_output("/dev/full");
            debug_message_prefix();
            debug_set_output(nullptr);
        },
        testing::ExitedWithCode(1), "error writing to debug stream");
}

// The standard streams and descriptors are rearranged in a child.
TEST(DebugStream, SameFileAsStandardOutputSharesItsStream) {
    // Both names are built in the parent, since getpid in a child would give others and the
    // removal at the end would miss the files.
    std::string path = temp_path("quern_same"), other = temp_path("quern_other");
    EXPECT_EQ(in_child([&]() -> std::string {
                  host_reset();
                  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  // From here on the child's standard output is this file, though it was opened
                  // under another descriptor.
                  CHILD_CHECK(fd >= 0 && dup2(fd, 1) == 1);
                  close(fd);
                  debug_init();
                  CHILD_CHECK(debug == stderr);  // standard error is elsewhere
                  // Given by name, the file is still recognised as the one standard output writes
                  // to, and no second stream is opened on it.
                  CHILD_CHECK(debug_set_output(path.c_str()));
                  CHILD_CHECK(debug == stdout);
                  // debug text and output keep their order in the file
                  debug_level = QUERN_DEBUG_DEFAULT;
                  // The three lines pass through one buffer. With two streams their order in the
                  // file would depend on which was flushed first.
                  std::fputs("out 1\n", stdout);
                  trace_prepre("foo", 1);
                  std::fputs("out 2\n", stdout);
                  // another file is a stream of its own
                  CHILD_CHECK(debug_set_output(other.c_str()));
                  CHILD_CHECK(debug != stdout && debug != stderr);
                  // stdout is fully buffered on a file, and the child ends with _exit, which
                  // flushes nothing, so the lines must be flushed before path is read.
                  debug_flush_files();
                  CHILD_CHECK(slurp(path) == "out 1\nquerntrace: -0- foo ...\nout 2\n");
                  return "";
              }),
              "");
    EXPECT_EQ(in_child([&]() -> std::string {
                  host_reset();
                  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  CHILD_CHECK(fd >= 0 && dup2(fd, 1) == 1 && dup2(fd, 2) == 2);
                  close(fd);
                  // standard error and output on one file: one stream serves both
                  debug_init();
                  CHILD_CHECK(debug == stdout);
                  CHILD_CHECK(debug_set_output(""));
                  CHILD_CHECK(debug == nullptr);
                  // Null goes back to the standard choice, which is stdout in this setup, after ""
                  // had turned output off.
                  CHILD_CHECK(debug_set_output(nullptr));
                  CHILD_CHECK(debug == stdout);
                  return "";
              }),
              "");
    EXPECT_EQ(in_child([&]() -> std::string {
                  host_reset();
                  // with standard output closed, the debug file must not take
                  // its descriptor and pass for it
                  close(1);
                  debug_init();
                  CHILD_CHECK(debug_set_output(path.c_str()));
                  CHILD_CHECK(debug != stdout && fileno(debug) >= 3);
                  return "";
              }),
              "");
    std::remove(path.c_str());
    std::remove(other.c_str());
}

TEST(DebugStream, FlushingLeavesStandardInputWhereItWasConsumed) {
    std::string path = temp_path("quern_stdin");
    {
        std::ofstream out(path);
        out << "abcdefghij";
    }
    EXPECT_EQ(in_child([&]() -> std::string {
                  host_reset();
                  int fd = open(path.c_str(), O_RDONLY);
                  CHILD_CHECK(fd >= 0 && dup2(fd, 0) == 0);
                  close(fd);
                  // The first getc reads the whole ten-byte file into stdin's buffer, so the
                  // descriptor stands at 10 although only one byte was consumed.
                  CHILD_CHECK(std::getc(stdin) == 'a');
                  CHILD_CHECK(std::getc(stdin) == 'b');
                  CHILD_CHECK(std::getc(stdin) == 'c');
                  debug_init();
                  debug_flush_files();
                  // Moving by 0 just reports the offset: three bytes were consumed, so flushing
                  // must have set it back from 10 to 3.
                  CHILD_CHECK(lseek(0, 0, SEEK_CUR) == 3);
                  CHILD_CHECK(std::getc(stdin) == 'd');
                  return "";
              }),
              "");
    // a pipe cannot seek: flushing leaves it alone
    EXPECT_EQ(in_child([&]() -> std::string {
                  host_reset();
                  int p[2];
                  CHILD_CHECK(pipe(p) == 0);
                  CHILD_CHECK(write(p[1], "xyz", 3) == 3);
                  // With the write end closed, a read past "xyz" meets end of file instead of
                  // blocking the child.
                  close(p[1]);
                  CHILD_CHECK(dup2(p[0], 0) == 0);
                  CHILD_CHECK(std::getc(stdin) == 'x');
                  debug_init();
                  debug_flush_files();
                  // The first getc drained the pipe, so "yz" exists only in stdin's buffer. Had
                  // the flush dropped it, this would return EOF.
                  CHILD_CHECK(std::getc(stdin) == 'y');
                  return "";
              }),
              "");
    std::remove(path.c_str());
}

}  // namespace

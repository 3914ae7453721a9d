// End-to-end runs of reckoner and sumpter: each case feeds a program its
// standard input and checks standard output, standard error and the exit
// status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A run that never reaches fork() keeps status -1. No expected status in these tests is negative,
// so such a run cannot pass for a real one.
struct RunResult {
    std::string out, err;
    int status = -1;
};

// Returns everything the child wrote. The rewind is needed because the child's writes move the
// file offset it shares with the parent, leaving it at the end. Appending by count keeps NUL
// bytes.
std::string slurp(FILE *f) {
    std::string s;
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Runs the program to completion and collects its results. Temporary files stand in for pipes: the
// whole input is in place before the child starts and the output is read after it ends, so neither
// process can block on a full pipe, however long the text.
RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &input) {
    RunResult r;
    FILE *in = std::tmpfile(), *out = std::tmpfile(), *err = std::tmpfile();
    if (!in || !out || !err) {
        ADD_FAILURE() << "tmpfile failed";
        return r;
    }
    std::fwrite(input.data(), 1, input.size(), in);
    // The child reads the descriptor and not this stdio buffer, so the bytes must reach the file
    // before fork(). The rewind then puts the shared offset back to 0, or the child would see end
    // of input at once.
    std::fflush(in);
    std::rewind(in);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(in), 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        // The pointers refer to strings owned by the caller, which stay alive until execv replaces
        // the process image. As usual argv[0] is the program itself, and the list ends with a null
        // pointer.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and 127 is the status shells use for a command they could not run.
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    // Death by a signal is folded into the status as shells do it: signal 11 gives 128 + 11 = 139,
    // so a crash never looks like exit status 0, 1 or 2.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return r;
}

struct Case {
    const char *what;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// Uses EXPECT and not ASSERT, so one failing case shows all its differences and the cases after it
// still run. Standard error is compared in full: an empty err demands silence.
void check(const std::string &program, const std::vector<std::string> &args, const Case &c) {
    SCOPED_TRACE(c.what);
    RunResult r = run(program, args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// Since the whole of standard error is compared, kSyntax + kSyntax in a case means exactly two
// reports.
const std::string kSyntax = "syntax error\n";
const std::string kExhausted = "memory exhausted\n";

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// Operators follow their operands here: "2 3 4 * +" multiplies 3 by 4, then adds 2, giving 14. In
// "1 n 0 /" the n negates the 1 before the division, hence -inf.
TEST(Reckoner, AnswersLines) {
    const Case cases[] = {
        {"example from the manual", "1 2 + 3 *\n", "9\n", "", 0},
        {"negation", "2 n\n", "-2\n", "", 0},
        {"empty line prints nothing", "\n\n", "", "", 0},
        {"empty input", "", "", "", 0},
        {"operand order", "5 3 -\n6 3 /\n2 10 ^\n2 3 4 * +\n", "2\n2\n1024\n14\n", "", 0},
        {"ten significant digits", "1 3 /\n2 0.5 ^\n", "0.3333333333\n1.414213562\n", "", 0},
        {"division by zero follows floating point", "1 0 /\n1 n 0 /\n", "inf\n-inf\n", "", 0},
        {"numbers as %lf reads them", ".5 .25 +\n1e3 2E-1 +\n0x10 1 +\n1. 1 +\n", "0.75\n1000.2\n17\n2\n", "", 0},
        {"blanks and tabs", "\t1  2\t+ \n", "3\n", "", 0},
        {"CR LF line ends", "1 2 +\r\n3 n\r\n", "3\n-3\n", "", 0},
        {"last line without newline", "4 5 *", "20\n", "", 0},
    };
    for (const Case &c : cases) check(RECKONER_PATH, {}, c);
}

// Answers printed before the error stay, and nothing after it is read as a new line: in the first
// case 3 appears but the 4 is not echoed. The NUL case passes its length, 13, because a string
// built from the bare literal would stop at the NUL.
TEST(Reckoner, FirstSyntaxErrorEndsTheRun) {
    const Case cases[] = {
        {"missing operand", "1 2 +\n1 +\n4\n", "3\n", kSyntax, 1},
        {"operator alone", "+\n", "", kSyntax, 1},
        {"two values on a line", "1 2\n", "", kSyntax, 1},
        {"dot that starts no number", "1 . +\n", "", kSyntax, 1},
        {"dot at the end of a line", "1 .\n", "", kSyntax, 1},
        {"letter", "1 x\n", "", kSyntax, 1},
        {"exponent without digits", "1e 2 +\n", "", kSyntax, 1},
        {"byte above 127", "1 \xc3\xa9\n", "", kSyntax, 1},
        {"NUL byte does not end the input", std::string("1 2 +\n3\0 4 +\n", 13), "3\n", kSyntax, 1},
        {"error in a last line without newline", "1 +", "", kSyntax, 1},
    };
    for (const Case &c : cases) check(RECKONER_PATH, {}, c);
}

// The stack holds the start state, the state after `input`, one entry per
// pending operand, and the operator being shifted: k operands need k + 3.
TEST(Reckoner, StackHoldsTenThousandEntries) {
    // All operands come before the first operator, so they are pending at the same time: line(3)
    // is "1 1 1 + + " and a newline.
    auto line = [](int k) { return repeat("1 ", k) + repeat("+ ", k - 1) + "\n"; };
    // 9997 + 3 = 10000 entries just fit. One operand more needs 10001 and must end with status 2,
    // distinct from the 1 of a syntax error.
    check(RECKONER_PATH, {}, {"deepest line that fits", line(9997), "9997\n", "", 0});
    check(RECKONER_PATH, {}, {"one operand more", line(9998), "", kExhausted, 2});
}

// Several results tell two readings apart: 2^3^2 is 2^9 = 512 and not 8^2 = 64, 8-2-1 is 5 and not
// 7, and -2^2 is -4 and not 4.
TEST(Sumpter, AnswersLines) {
    const Case cases[] = {
        {"functions", "sqrt(16)+ln(1)\n", "4\n", "", 0},
        {"a name never assigned is 0", "x\n", "0\n", "", 0},
        {"power is right-associative", "2^3^2\n", "512\n", "", 0},
        {"minus is left-associative", "8-2-1\n", "5\n", "", 0},
        {"power binds tighter than negation", "-2^2\n", "-4\n", "", 0},
        {"assignment is right-associative", "a=b=3\na\nb\n", "3\n3\n3\n", "", 0},
        {"products before sums", "2+3*4\n(2+3)*4\n8/2/2\n2*-3\n--2\n2^-1\n", "14\n20\n2\n-6\n2\n0.5\n", "", 0},
        {"assignment takes the whole right side", "c = 1 + 2 * 3\nc * 2\n", "7\n14\n", "", 0},
        {"every built-in function", "atan(1)*4\ncos(0)\nexp(1)\nln(exp(2))\nsin(0)\nsqrt(2)\n",
         "3.141592654\n1\n2.718281828\n2\n0\n1.414213562\n", "", 0},
        {"a name that only begins like a function", "sine = 2\nsine * sin(0)\n", "2\n0\n", "", 0},
        {"names with digits", "x1 = 4\nx12 = 5\nx1 * x12\n", "4\n5\n20\n", "", 0},
        {"division by zero follows floating point", "1/0\n-1/0\n", "inf\n-inf\n", "", 0},
        {"CR LF line ends", "3\r\n4 + 1\r\n", "3\n5\n", "", 0},
        {"last line without newline", "y = 6\ny + 1", "6\n7\n", "", 0},
        {"empty lines", "\n\n", "", "", 0},
        {"numbers as %lf reads them", ".5 + .25\n1e3\n0x1p4\n", "0.75\n1000\n16\n", "", 0},
    };
    for (const Case &c : cases) check(SUMPTER_PATH, {}, c);
}

// A bad line costs one report and its answer, and the run still exits with 0. In the last case the
// failed "v = = 3" must leave v at 2.
TEST(Sumpter, RecoversAtTheNextLine) {
    const Case cases[] = {
        {"missing operand", "1 +\n2\n", "2\n", kSyntax, 0},
        {"one report per line", "1 + + 2 ) 3\n4\n", "4\n", kSyntax, 0},
        {"each bad line reported", "+\n)\n5\n", "5\n", kSyntax + kSyntax, 0},
        {"a function is not a variable", "sin\nsin = 2\nsin(0)\n", "0\n", kSyntax + kSyntax, 0},
        {"lone dot", ".\n1.5\n", "1.5\n", kSyntax, 0},
        {"dot after a number", "1 . 2\n3\n", "3\n", kSyntax, 0},
        {"unknown characters", "2 $ 3\n@\n6\n", "6\n", kSyntax + kSyntax, 0},
        {"bytes above 127", "\xc3\xa9 = 1\n\xff\n2\n", "2\n", kSyntax + kSyntax, 0},
        {"NUL byte", std::string("1 \0 2\n3\n", 8), "3\n", kSyntax, 0},
        {"error in a last line without newline", "1\n(1 +", "1\n", kSyntax, 0},
        {"value kept from before the error", "v = 2\nv = = 3\nv\n", "2\n2\n", kSyntax, 0},
    };
    for (const Case &c : cases) check(SUMPTER_PATH, {}, c);
}

TEST(Sumpter, LongNamesAreReadWhole) {
    const std::string long_name = repeat("abcdefghij", 5);  // 50 characters
    // Shares 45 characters with long_name and differs in the last 5. It was never assigned, so it
    // must print 0; names cut at 45 characters or fewer would print 5.
    const std::string same_start = long_name.substr(0, 45) + "zzzzz";
    const std::string very_long = repeat("q", 1000);
    check(SUMPTER_PATH, {},
          {"50 characters", long_name + " = 5\n" + long_name + "\n" + same_start + "\n", "5\n5\n0\n", "", 0});
    check(SUMPTER_PATH, {}, {"1000 characters", very_long + " = 7\n" + very_long + " + 1\n", "7\n8\n", "", 0});
}

// Each "(" takes one entry; with the start state, the state after `input`,
// the number and the ")" being shifted, d parentheses need d + 4 entries.
TEST(Sumpter, NestingExhaustsTheStack) {
    auto nest = [](int d) { return repeat("(", d) + "1" + repeat(")", d) + "\n"; };
    check(SUMPTER_PATH, {}, {"deepest nesting that fits", nest(9996), "1\n", "", 0});
    check(SUMPTER_PATH, {}, {"one level more", nest(9997), "", kExhausted, 2});
    // The limit is hit inside the first line, long before its newline. Exhaustion ends the run,
    // unlike a syntax error, so the 1 on the next line gets no answer.
    check(SUMPTER_PATH, {}, {"unclosed parentheses", repeat("(", 20000) + "\n1\n", "", kExhausted, 2});
}

// 300 parentheses need 304 entries by the count above. A stack of 400 holds them, so growth to 400
// must be traced and growth to 800 must not.
TEST(Sumpter, StackGrowthIsTraced) {
    RunResult r = run(SUMPTER_PATH, {"-p"}, repeat("(", 300) + "1" + repeat(")", 300) + "\n");
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Stack size increased to 400\n"), std::string::npos);
    EXPECT_EQ(r.err.find("Stack size increased to 800\n"), std::string::npos);
}

TEST(Sumpter, OnlyDashPTraces) {
    check(SUMPTER_PATH, {"-x", "--p", "p", "-pp"}, {"other arguments are ignored", "1+1\n", "2\n", "", 0});
    RunResult r = run(SUMPTER_PATH, {"extra", "-p"}, "1+1\n");
    EXPECT_EQ(r.out, "2\n");
    // rfind with position 0 can match only at the start, so this tests for a prefix. It also shows
    // that -p works after another argument.
    EXPECT_EQ(r.err.rfind("Starting parse\n", 0), 0u);
}

// The answer to a line is written before the next line is read: the state
// after the newline reduces without a lookahead.
TEST(Sumpter, AnswersBeforeReadingOn) {
    RunResult r = run(SUMPTER_PATH, {"-p"}, "1\n2\n");
    size_t reduce_line = r.err.find("Reducing stack by rule 4");
    // The search starts at the shift of the first newline, so it finds the read that follows the
    // first line and skips those within it.
    size_t next_read = r.err.find("Reading a token", r.err.find("Shifting token '\\n' ()"));
    ASSERT_NE(reduce_line, std::string::npos);
    EXPECT_LT(reduce_line, next_read);
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The trace of a short input is a complete account of its parse: tokens,
// shifts, reductions with their values, error recovery and cleanup.
// Regenerate with calc/examples/tests/regenerate-golden BUILD_DIR after a
// meant change.
TEST(Sumpter, GoldenTrace) {
    const std::string dir = CALC_GOLDEN_DIR;
    const std::string input = read_file(dir + "/sumpter_trace.in");
    // read_file gives an empty string for a file it cannot open, so a wrong directory stops the
    // test here.
    ASSERT_FALSE(input.empty());
    RunResult r = run(SUMPTER_PATH, {"-p"}, input);
    EXPECT_EQ(r.out, read_file(dir + "/sumpter_trace.out"));
    EXPECT_EQ(r.err, read_file(dir + "/sumpter_trace.err"));
    EXPECT_EQ(r.status, 0);
}

}  // namespace

// An argument exactly --help or --version answers it without reading the
// input; anything close to them is an ordinary argument.
TEST(Calculators, HelpAndVersion) {
    for (const char *program : {"reckoner", "sumpter"}) {
        const std::string name = program;
        const std::string path = name == "reckoner" ? RECKONER_PATH : SUMPTER_PATH;
        const struct {
            std::vector<std::string> args;
            std::string out_start;
        } cases[] = {
            {{"--help"}, "Usage: " + name},
            {{"-p", "--help"}, "Usage: " + name},
            {{"--version"}, name + " " SUITE_VERSION "\n"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(name + " " + c.args.back());
            RunResult r = run(path, c.args, "1 2 +\n");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
            // For reckoner the input would print 3. For sumpter, which wants operators between
            // operands, it would be a syntax error, caught by the check on standard error.
            EXPECT_EQ(r.out.find("3\n"), std::string::npos) << "the input was read";
            EXPECT_EQ(r.err, "");
        }
    }
    check(RECKONER_PATH, {"--helpx", "-version"}, {"near misses are ignored", "1 2 +\n", "3\n", "", 0});
}

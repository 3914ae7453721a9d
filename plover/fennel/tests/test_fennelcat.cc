// fennelcat run as a program: concatenation across methods, inputs that fail,
// option errors, the help text, and outputs that cannot be made or written.
#include <gtest/gtest.h>

#include "fennel_test_util.h"

using namespace fennel_test;

namespace {

// Puts the program's path in front as argv[0], which run() hands to execv; execv does no PATH
// search, so it has to be a full path. The vector is taken by value, so the caller's own list
// stays as it was and can be used again in messages.
RunResult fennelcat(std::vector<std::string> args) {
    args.insert(args.begin(), fennelcat_path());
    return run(args);
}

// Joins the parts in the order given, which is the order the inputs are named on the command line.
// This is the expected output the tests compare against.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compared with standard output byte for byte, down to the blanks before some line ends and the
// final newline, so a change to the program's help text has to be made here too.
const char *const kHelp =
    "fennelcat: concatenate files into a single compressed file\n"
    "\n"
    "Available options:\n"
    "\n"
    " -z <level>\n"
    "    Sets a compression level for the output file, must be \n"
    "    between 0 (uncompressed) and 9 (max compression)\n"
    "    Default is 0.\n"
    " -Z <method>\n"
    "    Set the compression method. Must be one of 'gzip', \n"
    "    'bzip2', 'lzo' or 'lzma'. If not specified, no\n"
    "    compression is performed.\n"
    " -o <file>\n"
    "    The name of the output file. If not specified, output\n"
    "    is written to standard output.\n"
    " --frame-size <size>\n"
    "    Write gzip or zstd as independent frames of that much input\n"
    "    each (a number of bytes, or with K, M or G), so that a reader\n"
    "    may start at any frame: gzip as BGZF (blocks of at most\n"
    "    65280 bytes, as bgzip writes), zstd as frames that record\n"
    "    their size.\n";

}  // namespace

TEST(Fennelcat, ConcatenatesIntoAGzipFile) {
    ScratchDir dir;
    Bytes a = sample_data(300000, 1), b = sample_data(5000, 2);
    write_file(dir / "a", a);
    write_file(dir / "b", b);
    RunResult r = fennelcat({"-z", "9", "-Z", "gzip", "-o", dir / "out", dir / "a", dir / "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    // The system gzip unpacks the result, so the check does not depend on fennel's own reader
    // agreeing with fennel's own writer. The single quotes keep the shell from splitting the
    // paths.
    ASSERT_EQ(shell("gzip -dc < '" + (dir / "out") + "' > '" + (dir / "check") + "'"), 0);
    EXPECT_TRUE(read_file(dir / "check") == concat({a, b}));
}

// Inputs in any method, output in any method, standard output by default.
TEST(Fennelcat, MixedInputsEveryOutputMethod) {
    ScratchDir dir;
    // The third input is ten bytes and stays uncompressed, so one run mixes bzip2, lz4 and plain
    // input.
    Bytes a = sample_data(70000, 3), b = sample_data(90000, 4), c = sample_data(10, 5);
    ASSERT_TRUE(write_path(dir / "a", FENNEL_COMPRESS_BZ2, 9, a));
    ASSERT_TRUE(write_path(dir / "b", FENNEL_COMPRESS_LZ4, 1, b));
    write_file(dir / "c", c);
    Bytes want = concat({a, b, c});
    for (const char *method : {"gzip", "bzip2", "lzo", "lzma", "zstd", "lz4", "none"}) {
        SCOPED_TRACE(method);
        RunResult r = fennelcat({"-Z", method, "-z", "3", dir / "a", dir / "b", dir / "c"});
        ASSERT_EQ(r.status, 0) << r.err;
        // read_path takes a path, so the captured output goes back to disk first. The reader is
        // not told the method and has to work it out from the bytes.
        write_file(dir / "stdout", bytes_of(r.out));
        EXPECT_TRUE(read_path(dir / "stdout").data == want);
        if (std::string(method) != "none") {
            // The reader accepts plain files as well, as the "none" round shows, so equal data
            // alone would not reveal an output that was never compressed. A size other than the
            // 160010 input bytes does.
            EXPECT_NE(r.out.size(), want.size());
        }
    }
    // no method: the bytes as they are
    RunResult plain = fennelcat({dir / "a", dir / "c"});
    // Input a is bzip2 on disk, yet its decoded bytes are expected: leaving out -Z turns off
    // compression of the output, not decoding of the inputs.
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(bytes_of(plain.out) == concat({a, c}));
}

// "nosuch" and 99 would each be refused if they stood alone, so success here means a value is
// judged after a later one has had the chance to replace it.
TEST(Fennelcat, LaterOptionsOverrideEarlierOnes) {
    ScratchDir dir;
    Bytes a = sample_data(1000, 6);
    write_file(dir / "a", a);
    RunResult r = fennelcat({"-Z", "nosuch", "-Z", "zstd", "-z", "99", "-z", "2", "-o", dir / "x", "-o", dir / "y",
                             dir / "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The output must not be opened while options are still being parsed, or the replaced name
    // would leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "x"));
    Bytes y = read_file(dir / "y");
    ASSERT_GE(y.size(), 4u);
    EXPECT_EQ(y[0], 0x28);  // zstd
    EXPECT_TRUE(read_path(dir / "y").data == a);
}

// Like cat: a bad input is reported and skipped, the rest is copied, and the
// exit status says that something is missing.
TEST(Fennelcat, BadInputsAreSkippedAndMakeTheStatusOne) {
    ScratchDir dir;
    Bytes a = sample_data(2000, 7), c = sample_data(3000, 8);
    write_file(dir / "a", a);
    write_file(dir / "c", c);
    RunResult r = fennelcat({"-Z", "gzip", "-o", dir / "out", dir / "a", dir / "missing", dir / "c"});
    EXPECT_EQ(r.status, 1);
    // Exact equality also shows that the two good inputs around the missing one add no message.
    EXPECT_EQ(r.err, "Failed to open " + (dir / "missing") + "\n");
    EXPECT_TRUE(read_path(dir / "out").data == concat({a, c}));

    // an input that fails while read: what came before the failure is kept
    std::string bad = source_dir() + "/bad/gzip_no_trailer.gz";
    r = fennelcat({"-o", dir / "out2", dir / "a", bad, dir / "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fennelcat: failed to read " + bad + ": gzip: unexpected end of file\n");
    Bytes out2 = read_file(dir / "out2");
    // More than 2000 + 3000 bytes means that part of the damaged input got through. It also keeps
    // the iterator arithmetic below in range, hence ASSERT rather than EXPECT.
    ASSERT_GT(out2.size(), a.size() + c.size());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), out2.begin()));
    // The copy of c must be the last 3000 bytes, so nothing from the failed input may follow it.
    EXPECT_TRUE(std::equal(c.begin(), c.end(), out2.end() - (long)c.size()));
}

TEST(Fennelcat, NoInputsMakeAnEmptyOutput) {
    ScratchDir dir;
    RunResult r = fennelcat({"-Z", "lzma", "-o", dir / "empty.xz"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir / "empty.xz"));
    ReadResult back = read_path(dir / "empty.xz");
    // Empty data is not enough by itself, since a file that fails to open also gives none; last
    // would then be -2 instead of 0.
    EXPECT_EQ(back.last, 0) << back.message;
    EXPECT_TRUE(back.data.empty());
    EXPECT_EQ(shell("xz -t '" + (dir / "empty.xz") + "'"), 0);
}

// The -o comes before -h and a nonexistent input after it, so creating the output early or opening
// the input would show up as a file or as an error message.
TEST(Fennelcat, HelpPrintsAndCreatesNothing) {
    ScratchDir dir;
    RunResult r = fennelcat({"-o", dir / "never", "-h", dir / "never-read"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir / "never"));
}

// --help is -h; --version names the program and its version. Neither
// creates the output.
TEST(Fennelcat, HelpAndVersion) {
    ScratchDir dir;
    const struct {
        // A null-terminated name that serves both as the argument and as the label on a failed
        // check.
        const char *arg;
        std::string out;
    } cases[] = {{"--help", kHelp}, {"--version", "fennelcat " SUITE_VERSION "\n"}};
    for (const auto &c : cases) {
        RunResult r = fennelcat({"-o", dir / "never", c.arg, dir / "never-read"});
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.out, c.out) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_FALSE(fs::exists(dir / "never")) << c.arg;
    }
}

// Each refusal: one line on standard error, status 1, no output file.
TEST(Fennelcat, UsageErrors) {
    ScratchDir dir;
    std::string out = dir / "out";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A value is taken even when it starts with a dash (-1), a number must be used up whole (3x),
    // and method names are matched exactly: "xz" and "GZIP" are refused although "lzma" and "gzip"
    // work. An unprintable option character is shown in hex.
    const std::vector<Case> cases = {
        {{"-z"}, "Option -z requires an argument.\n"},
        {{"-o", out, "-Z"}, "Option -Z requires an argument.\n"},
        {{"-o"}, "Option -o requires an argument.\n"},
        {{"-x", "-o", out}, "Unknown option `-x'.\n"},
        {{"-\x01", "-o", out}, "Unknown option character `\\x1'.\n"},
        {{"--bogus", "-o", out}, "fennelcat: unrecognised option '--bogus'\n"},
        {{"--version=1", "-o", out}, "fennelcat: unrecognised option '--version=1'\n"},
        {{"-z", "10", "-o", out}, "fennelcat: invalid compression level '10': must be between 0 and 9.\n"},
        {{"-z", "-1", "-o", out}, "fennelcat: invalid compression level '-1': must be between 0 and 9.\n"},
        {{"-z", "3x", "-o", out}, "fennelcat: invalid compression level '3x': must be between 0 and 9.\n"},
        {{"-z", "", "-o", out}, "fennelcat: invalid compression level '': must be between 0 and 9.\n"},
        {{"-Z", "xz", "-o", out}, "fennelcat: unknown compression method: xz\n"},
        {{"-Z", "GZIP", "-o", out}, "fennelcat: unknown compression method: GZIP\n"},
    };
    for (const Case &c : cases) {
        RunResult r = fennelcat(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out)) << c.err;
    }
}

TEST(Fennelcat, OutputThatCannotBeMadeOrWritten) {
    ScratchDir dir;
    Bytes a = sample_data(3 << 20, 9);
    write_file(dir / "a", a);
    // The parent folders do not exist, and the program is expected to fail rather than make them.
    std::string nowhere = dir / "no/such/folder/out";
    RunResult r = fennelcat({"-o", nowhere, dir / "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fennelcat: failed to create " + nowhere + ": No such file or directory\n");

    // On Linux /dev/full opens normally and fails writes with ENOSPC, so these runs get past
    // creating the output and test the write path, both plain and through a compressor.
    for (const char *method : {"none", "gzip", "lz4"}) {
        SCOPED_TRACE(method);
        r = fennelcat({"-Z", method, "-o", "/dev/full", dir / "a"});
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // rest of the line may differ by method.
        EXPECT_EQ(r.err.rfind("fennelcat: failed to write /dev/full: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos);
        // One newline means the failure is reported once, even if a later write or the close fails
        // too.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
}

// --frame-size writes frames a reader may start at, which the system tools
// read as one stream; only gzip and zstd have them.
TEST(Fennelcat, FrameSizeWritesIndependentFrames) {
    ScratchDir dir;
    // The frame counts follow from 230000 decoded bytes: 230000 / 65280 is 3.5, so 4 blocks, and
    // 230000 / 50000 is 4.6, so 5 frames. Frames run on across inputs; cutting at each file would
    // give gzip 4 + 1 = 5.
    Bytes a = sample_data(200000, 6), b = sample_data(30000, 7);
    write_file(dir / "a", a);
    ASSERT_TRUE(write_path(dir / "b.xz", FENNEL_COMPRESS_LZMA, 6, b));
    struct Case {
        const char *method, *size, *unpack;
        int64_t frames;
    } cases[] = {
        {"gzip", "64K", "gzip -dc", 4},   // blocks of 65280 bytes
        {"zstd", "50000", "zstd -dcq", 5},
        {"zstd", "1M", "zstd -dcq", 1},
    };
    for (const Case &c : cases) {
        std::string out = dir / (std::string("out.") + c.method + c.size);
        RunResult r = fennelcat({"-Z", c.method, "--frame-size", c.size, "-o", out, dir / "a", dir / "b.xz"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(shell(std::string(c.unpack) + " < '" + out + "' > '" + out + ".check'"), 0);
        EXPECT_TRUE(read_file(out + ".check") == concat({a, b})) << out;
        fennel_frame_t *frames = nullptr;
        EXPECT_EQ(fennel_list_frames(out.c_str(), &frames), c.frames) << out;
        // The caller frees the list with free(). Starting from null keeps this harmless if the
        // call failed without setting it.
        std::free(frames);
    }
    struct Bad {
        std::vector<std::string> args;
        const char *err;
    } bad[] = {
        {{"-Z", "bzip2", "--frame-size", "1M"}, "fennelcat: --frame-size needs -Z gzip or -Z zstd\n"},
        {{"--frame-size", "1M"}, "fennelcat: --frame-size needs -Z gzip or -Z zstd\n"},
        {{"-Z", "gzip", "--frame-size", "0"},
         "fennelcat: invalid frame size '0': a number of bytes, or with K, M or G\n"},
        {{"-Z", "gzip", "--frame-size", "12Q"},
         "fennelcat: invalid frame size '12Q': a number of bytes, or with K, M or G\n"},
        {{"-o", dir / "never", "-Z", "gzip", "--frame-size"}, "fennelcat: option --frame-size requires an argument\n"},
    };
    for (const Bad &c : bad) {
        std::vector<std::string> args = c.args;
        // The case that ends in --frame-size must keep it last, or the appended -o would be taken
        // as its value. It carries its own -o in front instead.
        if (args.back() != "--frame-size") args.insert(args.end(), {"-o", dir / "never", dir / "a"});
        RunResult r = fennelcat(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
}

// fennelcat: concatenates files, each in any method fennel reads, into one
// file written with a chosen method and level.
//
// Like cat, an input that cannot be opened or fails while read is reported
// and skipped, the rest is still copied, and the exit status is then 1 so a
// script can tell that data is missing. A failed write stops the copy.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "cli_output.h"
#include "fennel.h"

#ifndef FENNELCAT_VERSION
// Used only when the build does not define a version; --version prints it.
#define FENNELCAT_VERSION "0.0.0"
#endif

static void usage(void) {
    std::printf("fennelcat: concatenate files into a single compressed file\n");
    std::printf("\n");
    std::printf("Available options:\n\n");
    std::printf(" -z <level>\n");
    std::printf("    Sets a compression level for the output file, must be \n");
    std::printf("    between 0 (uncompressed) and 9 (max compression)\n");
    std::printf("    Default is 0.\n");
    std::printf(" -Z <method>\n");
    std::printf("    Set the compression method. Must be one of 'gzip', \n");
    std::printf("    'bzip2', 'lzo' or 'lzma'. If not specified, no\n");
    std::printf("    compression is performed.\n");
    std::printf(" -o <file>\n");
    std::printf("    The name of the output file. If not specified, output\n");
    std::printf("    is written to standard output.\n");
    std::printf(" --frame-size <size>\n");
    std::printf("    Write gzip or zstd as independent frames of that much input\n");
    std::printf("    each (a number of bytes, or with K, M or G), so that a reader\n");
    std::printf("    may start at any frame: gzip as BGZF (blocks of at most\n");
    std::printf("    65280 bytes, as bgzip writes), zstd as frames that record\n");
    std::printf("    their size.\n");
}

// A size in bytes, with an optional K, M or G (powers of 1024); false for
// anything else or for 0.
static bool parse_size(const char *text, int64_t *size) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // Refusing 0 here is what lets main use a frame size of 0 to mean that no framing was asked
    // for.
    if (end == text || errno == ERANGE || v <= 0 || text[0] == '-' || text[0] == '+') return false;
    int shift = 0;
    if (*end == 'K' || *end == 'k') shift = 10;
    else if (*end == 'M' || *end == 'm') shift = 20;
    else if (*end == 'G' || *end == 'g') shift = 30;
    if (shift) end++;
    // Whatever follows the number and its one suffix letter is an error, so "4KB" and "1.5M" fail.
    // The limit is 1 << 40 bytes, and it is shifted down instead of v being shifted up, so the
    // test itself cannot overflow: for G it becomes 1024, which accepts "1024G" and refuses
    // "1025G". The result is stored only after every test has passed.
    if (*end != '\0' || v > (1LL << 40) >> shift) return false;
    *size = (int64_t)v << shift;
    return true;
}

// A decimal level; false for anything else (a sign, letters, nothing).
static bool parse_level(const char *text, int *level) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > 9) return false;
    *level = (int)v;
    return true;
}

int main(int argc, char *argv[]) {
    const char *level_text = nullptr;
    const char *method = nullptr;
    const char *output = "-";

    // the short options as getopt reads them, and --help and --version beside
    const char *frame_text = nullptr;
    // Starting at 1000 keeps these values clear of the option letters, which share the switch
    // below, and lets the error branch recognise a long option by its number.
    enum { OPT_HELP = 1000, OPT_VERSION, OPT_FRAME_SIZE };
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"frame-size", required_argument, nullptr, OPT_FRAME_SIZE},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages, so that only the ones below are printed.
    opterr = 0;
    int c;
    // The option string has no leading colon, so a missing argument comes back as '?' just like an
    // unknown option, and optopt has to tell them apart. A repeated option replaces the earlier
    // value.
    while ((c = getopt_long(argc, argv, "Z:z:o:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'Z': method = optarg; break;
        case 'z': level_text = optarg; break;
        case 'o': output = optarg; break;
        case OPT_FRAME_SIZE: frame_text = optarg; break;
        case 'h':
        case OPT_HELP:
            usage();
            return finish_stdout("fennelcat", 0);
        case OPT_VERSION:
            std::printf("fennelcat %s\n", FENNELCAT_VERSION);
            return finish_stdout("fennelcat", 0);
        case '?':
        default:
            // This test has to come first: OPT_FRAME_SIZE is 1002, so the next branch would also
            // match it and call a known option unrecognised.
            if (optopt == OPT_FRAME_SIZE)
                std::fprintf(stderr, "fennelcat: option --frame-size requires an argument\n");
            else if (optopt == 0 || optopt >= OPT_HELP)   // a long option: unknown, or given an argument
                std::fprintf(stderr, "fennelcat: unrecognised option '%s'\n", argv[optind - 1]);
            else if (optopt == 'Z' || optopt == 'z' || optopt == 'o')
                std::fprintf(stderr, "Option -%c requires an argument.\n", optopt);
            else if (std::isprint(optopt))
                std::fprintf(stderr, "Unknown option `-%c'.\n", optopt);
            else
                std::fprintf(stderr, "Unknown option character `\\x%x'.\n", optopt);
            return 1;
        }
    }

    // Values are checked only after all options have been read, so --frame-size may stand before
    // or after -Z.
    int level = 0;
    if (level_text && !parse_level(level_text, &level)) {
        std::fprintf(stderr, "fennelcat: invalid compression level '%s': must be between 0 and 9.\n", level_text);
        return 1;
    }
    int compress_type = FENNEL_COMPRESS_NONE;
    if (method) {
        const fennel_compression_type *t = fennel_lookup_compression_type(method);
        if (!t) {
            std::fprintf(stderr, "fennelcat: unknown compression method: %s\n", method);
            return 1;
        }
        compress_type = t->compress_type;
    }

    int64_t frame_size = 0;
    if (frame_text) {
        if (!parse_size(frame_text, &frame_size)) {
            std::fprintf(stderr, "fennelcat: invalid frame size '%s': a number of bytes, or with K, M or G\n",
                         frame_text);
            return 1;
        }
        // Without -Z the type is still FENNEL_COMPRESS_NONE, so a frame size on its own is refused
        // here too.
        if (compress_type != FENNEL_COMPRESS_ZLIB && compress_type != FENNEL_COMPRESS_ZSTD) {
            std::fprintf(stderr, "fennelcat: --frame-size needs -Z gzip or -Z zstd\n");
            return 1;
        }
    }

    // creating the output truncates it: an input that is the output would be lost
    for (int i = optind; i < argc; i++) {
        // Every input is compared before the output is created, so one clash stops the run while
        // all files are still intact.
        if (fennel_same_file(argv[i], output)) {
            std::fprintf(stderr, "fennelcat: input %s is the output file: nothing was written\n", argv[i]);
            return 1;
        }
    }

    iow_t *out = frame_size ? fennel_wcreate_framed(output, compress_type, level, 0, frame_size)
                            : fennel_wcreate(output, compress_type, level, 0);
    if (!out) {
        // errno is copied at once, before another call can change it.
        int e = errno;
        std::fprintf(stderr, "fennelcat: failed to create %s: %s\n", output, std::strerror(e));
        return 1;
    }

    const int64_t block = 1048576;
    std::vector<char> buffer(block);
    // Input failures and write failures are kept apart: the first only set the exit status and let
    // the loop go on, the second ends it.
    int status = 0;
    bool write_failed = false;
    // With no file arguments the loop does not run at all: standard input is not read, and the
    // output is still created and closed.
    for (int i = optind; i < argc && !write_failed; i++) {
        io_t *in = fennel_create(argv[i]);
        if (!in) {
            std::fprintf(stderr, "Failed to open %s\n", argv[i]);
            status = 1;
            continue;
        }
        for (;;) {
            int64_t n = fennel_read(in, buffer.data(), block);
            if (n == 0) break;
            // Blocks already copied from this input stay in the output, and the next input follows
            // directly after them.
            if (n < 0) {
                std::fprintf(stderr, "fennelcat: failed to read %s: %s\n", argv[i], fennel_strerror());
                status = 1;
                break;
            }
            // A short count is treated as a failure too, since the rest of the block would be
            // missing from the output.
            if (fennel_wwrite(out, buffer.data(), n) != n) {
                std::fprintf(stderr, "fennelcat: failed to write %s: %s\n", output, fennel_strerror());
                write_failed = true;
                break;
            }
        }
        // End of input, a read error and a write error all break out to here, so each opened
        // reader is closed before the next one is opened.
        fennel_destroy(in);
    }
    // The writer is closed even after a failed write. Closing can fail by itself, and that must
    // count as a failed write, but it is reported only if no write error was printed before.
    if (fennel_wdestroy(out) < 0 && !write_failed) {
        std::fprintf(stderr, "fennelcat: failed to write %s: %s\n", output, fennel_strerror());
        write_failed = true;
    }
    return write_failed ? 1 : status;
}

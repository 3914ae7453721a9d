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
    enum { OPT_HELP = 1000, OPT_VERSION };
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "Z:z:o:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'Z': method = optarg; break;
        case 'z': level_text = optarg; break;
        case 'o': output = optarg; break;
        case 'h':
        case OPT_HELP:
            usage();
            return finish_stdout("fennelcat", 0);
        case OPT_VERSION:
            std::printf("fennelcat %s\n", FENNELCAT_VERSION);
            return finish_stdout("fennelcat", 0);
        case '?':
        default:
            if (optopt == 0 || optopt >= OPT_HELP)   // a long option: unknown, or given an argument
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

    // creating the output truncates it: an input that is the output would be lost
    for (int i = optind; i < argc; i++) {
        if (fennel_same_file(argv[i], output)) {
            std::fprintf(stderr, "fennelcat: input %s is the output file: nothing was written\n", argv[i]);
            return 1;
        }
    }

    iow_t *out = fennel_wcreate(output, compress_type, level, 0);
    if (!out) {
        int e = errno;
        std::fprintf(stderr, "fennelcat: failed to create %s: %s\n", output, std::strerror(e));
        return 1;
    }

    const int64_t block = 1048576;
    std::vector<char> buffer(block);
    int status = 0;
    bool write_failed = false;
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
            if (n < 0) {
                std::fprintf(stderr, "fennelcat: failed to read %s: %s\n", argv[i], fennel_strerror());
                status = 1;
                break;
            }
            if (fennel_wwrite(out, buffer.data(), n) != n) {
                std::fprintf(stderr, "fennelcat: failed to write %s: %s\n", output, fennel_strerror());
                write_failed = true;
                break;
            }
        }
        fennel_destroy(in);
    }
    if (fennel_wdestroy(out) < 0 && !write_failed) {
        std::fprintf(stderr, "fennelcat: failed to write %s: %s\n", output, fennel_strerror());
        write_failed = true;
    }
    return write_failed ? 1 : status;
}

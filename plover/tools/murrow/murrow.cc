// murrow: copies a packet trace, replacing the IPv4 source and/or destination
// addresses of every packet (also those quoted inside ICMP messages) with a
// prefix-preserving cipher or a prefix substitution, and repairing the
// checksums that cover them; with -6 the IPv6 addresses too, with the same
// cipher over 128 bits. It can also recompress the output.
//
// Ctrl-C or SIGTERM ends the copy after the packet being written; the output
// is closed as at the end, a valid trace of whole packets.
//
//   murrow [flags] inputfile [outputfile]
#include <getopt.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include <plover.h>

#include "cli_output.h"
#include "cli_signals.h"
#include "ipenc.h"
#include "murrow_rewrite.h"

namespace {

#define USAGE_TEXT                                                                  \
    "Usage:\n"                                                                      \
    "%s flags inputfile outputfile\n"                                               \
    "-s --encrypt-source\tEncrypt the source addresses\n"                           \
    "-d --encrypt-dest\tEncrypt the destination addresses\n"                        \
    "-c --cryptopan=key\tEncrypt the addresses with the cryptopan\n"                \
    "\t\t\tprefix preserving\n"                                                     \
    "-f --keyfile=file      A file containing the cryptopan key\n"                  \
    "-p --prefix=C.I.D.R/bits Substitute the prefix of the address\n"               \
    "-H --plover-help\tPrint plover runtime documentation\n"                        \
    "-z --compress-level\tCompress the output trace at the specified level\n"       \
    "-Z --compress-type \tCompress the output trace using the specified"            \
    "\t\t\tcompression algorithm\n"

[[noreturn]] void usage(const char *argv0) {
    fprintf(stderr, USAGE_TEXT, argv0);
    exit(1);
}

// --help: the usage and what came after it.
void print_help(const char *argv0) {
    printf(USAGE_TEXT, argv0);
    printf("-6 --ipv6\t\tEncrypt IPv6 addresses too, with the cryptopan key\n"
           "\t\t\t(not with -p)\n"
           "   --help\t\tPrint this help and exit\n"
           "   --version\t\tPrint the version and exit\n"
           "Without -6, IPv6 packets are copied with their addresses unchanged,\n"
           "and a warning at the end says how many.\n"
           "Ctrl-C or SIGTERM stops the copy after the packet being written;\n"
           "the output is then a valid trace of the packets so far.\n");
}

[[noreturn]] void one_key_only(const char *argv0) {
    fprintf(stderr, "You can only have one encryption type and one key\n");
    usage(argv0);
}

// The key text, kept only as long as enc_init needs it. One byte more than
// the key's 32 so that a full key stays terminated.
struct Key {
    char text[ENC_CRYPTOPAN_KEY_BYTES + 1] = {};
    ~Key() { OPENSSL_cleanse(text, sizeof text); }
};

// The first 32 bytes of the key file; missing bytes count as zero.
void read_key_file(const char *path, Key &key) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror("Failed to open cryptopan keyfile");
        exit(1);
    }
    // unbuffered, so that no copy of the key is left behind in a stdio buffer
    setvbuf(f, nullptr, _IONBF, 0);
    size_t got = 0;
    while (got < ENC_CRYPTOPAN_KEY_BYTES) {
        size_t n = fread(key.text + got, 1, ENC_CRYPTOPAN_KEY_BYTES - got, f);
        got += n;
        if (n == 0) break;
    }
    if (ferror(f)) {
        perror("Failed while reading cryptopan keyfile");
        fclose(f);
        exit(1);
    }
    fclose(f);
}

trace_option_compresstype_t compression_type(const char *name) {
    if (strncmp(name, "gz", 2) == 0 || strncmp(name, "zlib", 4) == 0) return TRACE_OPTION_COMPRESSTYPE_ZLIB;
    if (strncmp(name, "bz", 2) == 0) return TRACE_OPTION_COMPRESSTYPE_BZ2;
    if (strncmp(name, "lzo", 3) == 0) return TRACE_OPTION_COMPRESSTYPE_LZO;
    if (strncmp(name, "xz", 2) == 0 || strncmp(name, "lzma", 4) == 0) return TRACE_OPTION_COMPRESSTYPE_LZMA;
    if (strncmp(name, "no", 2) == 0) return TRACE_OPTION_COMPRESSTYPE_NONE;
    fprintf(stderr, "Unknown compression type: %s\n", name);
    exit(1);
}

// A decimal level; anything else would silently become level 0.
int compression_level(const char *text) {
    char *end = nullptr;
    errno = 0;
    long level = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || level < INT_MIN || level > INT_MAX) {
        fprintf(stderr, "murrow: invalid compression level: %s\n", text);
        exit(1);
    }
    return int(level);
}

// How many packets kept real addresses, said once at the end: IPv6 packets
// copied as they were (without -6), and packets whose tunnelled packet or
// home address option was left as it was.
void warn_kept(unsigned long long kept_ipv6, unsigned long long kept_inner) {
    if (kept_ipv6 == 0 && kept_inner == 0) return;
    fputs("murrow: warning: ", stderr);
    if (kept_ipv6 == 1)
        fputs("1 IPv6 packet was copied with its addresses unchanged (-6 encrypts them)", stderr);
    else if (kept_ipv6 > 1)
        fprintf(stderr, "%llu IPv6 packets were copied with their addresses unchanged (-6 encrypts them)", kept_ipv6);
    if (kept_ipv6 && kept_inner) fputs("; ", stderr);
    if (kept_inner == 1)
        fputs("1 packet was copied with the addresses of a tunnelled packet or a home-address option unchanged", stderr);
    else if (kept_inner > 1)
        fprintf(stderr,
                "%llu packets were copied with the addresses of a tunnelled packet or a home-address option unchanged",
                kept_inner);
    fputc('\n', stderr);
}

// What the command line asks for.
struct Options {
    bool enc_source = false, enc_dest = false, ipv6 = false;
    enc_type_t enc_type = ENC_NONE;
    Key key;
    const char *prefix_text = nullptr;
    const char *compress_type_name = nullptr;
    int level = -1;
    const char *input_uri = nullptr;
    const char *output_uri = nullptr;
};

// Reads the options into opts. A usage error ends the program here; --help
// and --version are answered here too, and their status returned; -1 when
// the copy is to go on.
int parse_options(int argc, char *argv[], Options &opts) {
    enum { OPT_HELP = 1000, OPT_VERSION };
    static const struct option long_options[] = {
        {"encrypt-source", no_argument, nullptr, 's'},
        {"encrypt-dest", no_argument, nullptr, 'd'},
        {"cryptopan", required_argument, nullptr, 'c'},
        {"cryptopan-file", required_argument, nullptr, 'f'},
        {"keyfile", required_argument, nullptr, 'f'},
        {"prefix", required_argument, nullptr, 'p'},
        {"compress-level", required_argument, nullptr, 'z'},
        {"compress-type", required_argument, nullptr, 'Z'},
        {"plover-help", no_argument, nullptr, 'H'},
        {"ipv6", no_argument, nullptr, '6'},
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    if (argc < 2) usage(argv[0]);

    opterr = 0;   // our own messages, naming the option
    for (;;) {
        int option_index = 0;
        const int c = getopt_long(argc, argv, ":Z:z:sc:f:dp:H6", long_options, &option_index);
        if (c == -1) break;
        switch (c) {
            case 'Z':
                opts.compress_type_name = optarg;
                break;
            case 'z':
                opts.level = compression_level(optarg);
                break;
            case 's':
                opts.enc_source = true;
                break;
            case 'd':
                opts.enc_dest = true;
                break;
            case 'c':
                if (opts.enc_type != ENC_NONE) one_key_only(argv[0]);
                opts.enc_type = ENC_CRYPTOPAN;
                strncpy(opts.key.text, optarg, ENC_CRYPTOPAN_KEY_BYTES);
                // the key should not linger in the process list
                OPENSSL_cleanse(optarg, strlen(optarg));
                break;
            case 'f':
                if (opts.enc_type != ENC_NONE) one_key_only(argv[0]);
                opts.enc_type = ENC_CRYPTOPAN;
                read_key_file(optarg, opts.key);
                break;
            case 'p':
                if (opts.enc_type != ENC_NONE) one_key_only(argv[0]);
                opts.enc_type = ENC_PREFIX_SUBSTITUTION;
                opts.prefix_text = optarg;
                break;
            case '6':
                opts.ipv6 = true;
                break;
            case 'H':
                trace_help();
                exit(1);
            case OPT_HELP:
                print_help(argv[0]);
                return finish_stdout("murrow", 0);
            case OPT_VERSION:
                printf("murrow %s\n", MURROW_VERSION);
                return finish_stdout("murrow", 0);
            case ':':
                if (optopt)
                    fprintf(stderr, "murrow: option requires an argument: %c\n", optopt);
                else
                    fprintf(stderr, "murrow: option requires an argument: %s\n", argv[optind - 1]);
                usage(argv[0]);
            default:
                if (optopt)
                    fprintf(stderr, "unknown option: %c\n", optopt);
                else
                    fprintf(stderr, "unknown option: %s\n", argv[optind - 1]);
                usage(argv[0]);
        }
    }
    return -1;
}

// The output's compression method: the one named, else gzip when only a
// level was given, else none.
trace_option_compresstype_t output_compression(const Options &opts) {
    if (opts.compress_type_name) return compression_type(opts.compress_type_name);
    if (opts.level >= 0) {
        fprintf(stderr, "Compression level set, but no compression type was defined, setting to gzip\n");
        return TRACE_OPTION_COMPRESSTYPE_ZLIB;
    }
    return TRACE_OPTION_COMPRESSTYPE_NONE;
}

// Opens and starts the input and the output, configured with the level and
// method asked for; false, said and both closed, when one cannot be.
bool open_traces(const Options &opts, trace_option_compresstype_t compress_type, plover_t **trace_out,
                 plover_out_t **output_out) {
    plover_t *trace = trace_create(opts.input_uri);
    if (trace_is_err(trace)) {
        trace_perror(trace, "trace_create");
        trace_destroy(trace);
        return false;
    }
    plover_out_t *output = trace_create_output(opts.output_uri);
    if (trace_is_err_output(output)) {
        trace_perror_output(output, "trace_create_output");
        trace_destroy_output(output);
        trace_destroy(trace);
        return false;
    }

    if (trace_output_overwrites_input(output, trace)) {
        fprintf(stderr, "murrow: the output %s is the input trace %s: nothing was written\n", opts.output_uri,
                opts.input_uri);
        trace_destroy_output(output);
        trace_destroy(trace);
        return false;
    }

    int level = opts.level;
    if (level > 9) {
        fprintf(stderr, "WARNING: Compression level > 9 specified, setting to 9 instead\n");
        level = 9;
    }
    bool failed = false;
    if (level >= 0 && trace_config_output(output, TRACE_OPTION_OUTPUT_COMPRESS, &level) == -1) {
        trace_perror_output(output, "Configuring compression level");
        failed = true;
    } else if (trace_config_output(output, TRACE_OPTION_OUTPUT_COMPRESSTYPE, &compress_type) == -1) {
        trace_perror_output(output, "Configuring compression type");
        failed = true;
    } else if (trace_start(trace) == -1) {
        trace_perror(trace, "trace_start");
        failed = true;
    } else if (trace_start_output(output) == -1) {
        trace_perror_output(output, "trace_start_output");
        failed = true;
    }
    if (failed) {
        trace_destroy_output(output);
        trace_destroy(trace);
        return false;
    }
    *trace_out = trace;
    *output_out = output;
    return true;
}

// Packets that kept real addresses, for the warning at the end.
struct Kept {
    unsigned long long ipv6 = 0, inner = 0;
};

// Rewrites and writes every packet until the input ends, a write fails or a
// stop is asked for; 1 when reading or writing failed (and was said).
int copy_packets(plover_t *trace, plover_out_t *output, const Options &opts, Kept &kept) {
    plover_packet_t *packet = trace_create_packet();
    int status = 0;
    int n;
    while ((n = trace_read_packet(trace, packet)) > 0) {
        unsigned kept_here = 0;
        const murrow_outcome_t outcome =
            murrow_anonymise_packet(packet, opts.enc_source, opts.enc_dest, opts.ipv6, &kept_here);
        // without -6 an IPv6 packet inside an IPv4 one is one more IPv6
        // packet left as it was
        if (outcome == MURROW_KEPT_IPV6 || (!opts.ipv6 && (kept_here & MURROW_KEPT_6IN4))) kept.ipv6++;
        else if (kept_here) kept.inner++;
        if (trace_write_packet(output, packet) < 0) {
            trace_perror_output(output, "writer");
            status = 1;
            break;
        }
        if (cli::stop_requested()) break;
    }
    if (n < 0) {
        trace_perror(trace, "read_packet");
        status = 1;
    }
    trace_destroy_packet(packet);
    return status;
}

// Closes the output: the last buffered writes can fail only now. An output
// that failed already keeps its error, and closing it reports that again: it
// was said once, when the write failed. 1 when it failed.
int close_output(plover_out_t *output) {
    int status = 0;
    const bool write_failed = trace_is_err_output(output);
    if (trace_close_output(output) != 0) {
        if (!write_failed) trace_perror_output(output, "writer");
        status = 1;
    }
    trace_destroy_output(output);
    return status;
}

}  // namespace

int main(int argc, char *argv[]) {
    // the key is in this process's memory: no core dump may carry it off
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    Options opts;
    const int answered = parse_options(argc, argv, opts);
    if (answered >= 0) return answered;

    // Prefix substitution keeps the host part of an address: over IPv6 that
    // is the interface identifier, often the hardware address itself.
    if (opts.ipv6 && opts.enc_type == ENC_PREFIX_SUBSTITUTION) {
        fprintf(stderr, "murrow: -6 needs a cryptopan key (-c or -f): -p substitutes IPv4 prefixes only\n");
        return 1;
    }
    const trace_option_compresstype_t compress_type = output_compression(opts);

    enc_init(opts.enc_type, opts.enc_type == ENC_PREFIX_SUBSTITUTION ? opts.prefix_text : opts.key.text);
    OPENSSL_cleanse(opts.key.text, sizeof opts.key.text);

    if (optind >= argc) usage(argv[0]);
    opts.input_uri = argv[optind];
    opts.output_uri = optind + 1 < argc ? argv[optind + 1] : "erf:-";

    // before the input is opened: a fifo or a live capture may block there
    cli::catch_stop_signals(trace_interrupt);

    plover_t *trace;
    plover_out_t *output;
    if (!open_traces(opts, compress_type, &trace, &output)) return 1;
    const bool live = trace_get_format_type(trace) == TRACE_FORMAT_PCAP;
    Kept kept;
    int status = copy_packets(trace, output, opts, kept);
    trace_destroy(trace);
    status |= close_output(output);
    if (opts.enc_type != ENC_NONE) warn_kept(kept.ipv6, kept.inner);
    return finish_stdout("murrow", cli::stopped_status(status, live));
}

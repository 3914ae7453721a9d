// bastion's options: the command line read into Options, and its errors.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_output.h"
#include "ravelin_flows.h"

namespace bastion {

const char *const kVersion = "bastion 0.1.0";

[[noreturn]] void usage_error(const char *fmt, const char *arg) {
    std::fprintf(stderr, "bastion: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, " (bastion --help lists the options)\n");
    std::exit(1);
}

int parse_options(int argc, char **argv, Options &opt) {
    enum {
        OPT_LIST = 1000,
        OPT_PROGRESS,
        OPT_ANYSTART,
        OPT_TIMEWAIT,
        OPT_NO_TIMEWAIT,
        OPT_SHORT_UDP,
        OPT_VLAN,
        OPT_RFC1918,
        OPT_NO_IPV4,
        OPT_NO_IPV6,
        OPT_ICMP_ERRORS,
        OPT_VERSION,
        OPT_LINE_BUFFERED,
        OPT_DURATION,
        OPT_TIME,
        OPT_SUMMARY_FILE,
        OPT_REPORT,
        OPT_EXPLAIN,
        OPT_MAP_TO,
        OPT_REDUCE_TO,
        OPT_MERGE,
        OPT_PARTITIONS,
        OPT_PARTITION
    };
    static const struct option long_options[] = {
        {"local", required_argument, nullptr, 'l'},
        {"jobs", required_argument, nullptr, 'j'},
        {"output", required_argument, nullptr, 'o'},
        {"summary", no_argument, nullptr, 's'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"list-modules", no_argument, nullptr, OPT_LIST},
        {"progress", no_argument, nullptr, OPT_PROGRESS},
        {"anystart", no_argument, nullptr, OPT_ANYSTART},
        {"timewait", no_argument, nullptr, OPT_TIMEWAIT},
        {"no-timewait", no_argument, nullptr, OPT_NO_TIMEWAIT},
        {"short-udp", no_argument, nullptr, OPT_SHORT_UDP},
        {"vlan", no_argument, nullptr, OPT_VLAN},
        {"ignore-rfc1918", no_argument, nullptr, OPT_RFC1918},
        {"no-ipv4", no_argument, nullptr, OPT_NO_IPV4},
        {"no-ipv6", no_argument, nullptr, OPT_NO_IPV6},
        {"ignore-icmp-errors", no_argument, nullptr, OPT_ICMP_ERRORS},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"line-buffered", no_argument, nullptr, OPT_LINE_BUFFERED},
        {"count", required_argument, nullptr, 'c'},
        {"duration", required_argument, nullptr, OPT_DURATION},
        {"filter", required_argument, nullptr, 'f'},
        {"time", required_argument, nullptr, OPT_TIME},
        {"summary-file", required_argument, nullptr, OPT_SUMMARY_FILE},
        {"report", required_argument, nullptr, OPT_REPORT},
        {"explain", no_argument, nullptr, OPT_EXPLAIN},
        {"map-to", required_argument, nullptr, OPT_MAP_TO},
        {"reduce-to", required_argument, nullptr, OPT_REDUCE_TO},
        {"merge", required_argument, nullptr, OPT_MERGE},
        {"partitions", required_argument, nullptr, OPT_PARTITIONS},
        {"partition", required_argument, nullptr, OPT_PARTITION},
        {nullptr, 0, nullptr, 0},
    };

    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":l:o:j:c:f:sqh", long_options, nullptr)) != -1) {
        switch (c) {
            case 'l':
                if (!rvl_flows_local_valid(optarg)) usage_error("not an address or network: %s", optarg);
                opt.local.push_back(optarg);
                break;
            case 'o':
                if (!std::strcmp(optarg, "text"))
                    opt.format = OUT_TEXT;
                else if (!std::strcmp(optarg, "csv"))
                    opt.format = OUT_CSV;
                else if (!std::strcmp(optarg, "json"))
                    opt.format = OUT_JSON;
                else
                    usage_error("unknown output format %s (text, csv or json)", optarg);
                break;
            case 'j': {
                char *end;
                errno = 0;
                unsigned long n = std::strtoul(optarg, &end, 10);
                if (*optarg < '0' || *optarg > '9' || *end || errno || n < 1 || n > 64)
                    usage_error("-j takes a number of processes from 1 to 64, not %s", optarg);
                opt.jobs = unsigned(n);
                break;
            }
            case 'c': {
                char *end;
                errno = 0;
                unsigned long long n = std::strtoull(optarg, &end, 10);
                if (*optarg < '0' || *optarg > '9' || *end || errno || n < 1)
                    usage_error("-c takes a number of packets from 1 on, not %s", optarg);
                opt.count = n;
                break;
            }
            case OPT_DURATION: {
                char *end;
                errno = 0;
                double secs = std::strtod(optarg, &end);
                if (end == optarg || *end || errno || !(secs > 0) || secs > 1e9)
                    usage_error("--duration takes seconds above 0 (at most 1e9), not %s", optarg);
                opt.duration = secs;
                break;
            }
            case 'f':
                opt.has_filter = true;
                opt.filter = optarg;
                break;
            case OPT_TIME:
                if (!std::strcmp(optarg, "epoch"))
                    opt.iso_time = false;
                else if (!std::strcmp(optarg, "iso"))
                    opt.iso_time = true;
                else
                    usage_error("unknown time form %s (epoch or iso)", optarg);
                break;
            case OPT_SUMMARY_FILE:
                if (!*optarg) usage_error("%s", "--summary-file needs a file name");
                opt.summary_file = optarg;
                break;
            case OPT_REPORT:
                if (!*optarg) usage_error("%s", "--report needs a file name");
                opt.report = optarg;
                break;
            case OPT_EXPLAIN: opt.explain = true; break;
            case OPT_MAP_TO:
            case OPT_REDUCE_TO:
            case OPT_MERGE:
                if (!*optarg) usage_error("%s", "a stage of a cluster run needs a file or folder name");
                (c == OPT_MAP_TO ? opt.map_to : c == OPT_REDUCE_TO ? opt.reduce_to : opt.merge) = optarg;
                break;
            case OPT_PARTITIONS:
            case OPT_PARTITION: {
                char *end;
                errno = 0;
                unsigned long n = std::strtoul(optarg, &end, 10);
                if (*optarg < '0' || *optarg > '9' || *end || errno || n > 4096 || (c == OPT_PARTITIONS && n < 1))
                    usage_error(c == OPT_PARTITIONS ? "--partitions takes a number from 1 to 4096, not %s"
                                                    : "--partition takes a partition's number, not %s",
                                optarg);
                if (c == OPT_PARTITIONS)
                    opt.partitions = unsigned(n);
                else
                    opt.partition = long(n);
                break;
            }
            case OPT_LINE_BUFFERED: opt.line_buffered = true; break;
            case 's': opt.summary = true; break;
            case 'q': opt.quiet = true; break;
            case 'h': {
                // the text is longer than a buffer: a write may fail on the way
                errno = 0;
                print_help();
                return finish_stdout("bastion", 0, std::ferror(stdout) ? errno : 0);
            }
            case OPT_LIST: opt.list = true; break;
            case OPT_PROGRESS: opt.progress = true; break;
            case OPT_ANYSTART: opt.anystart = true; break;
            case OPT_TIMEWAIT: opt.timewait = true; break;
            case OPT_NO_TIMEWAIT: opt.no_timewait = true; break;
            case OPT_SHORT_UDP: opt.short_udp = true; break;
            case OPT_VLAN: opt.vlan = true; break;
            case OPT_RFC1918: opt.ignore_rfc1918 = true; break;
            case OPT_NO_IPV4: opt.no_ipv4 = true; break;
            case OPT_NO_IPV6: opt.no_ipv6 = true; break;
            case OPT_ICMP_ERRORS: opt.ignore_icmp_errors = true; break;
            case OPT_VERSION: std::printf("%s\n", kVersion); return finish_stdout("bastion", 0);
            case ':': usage_error("option %s needs an argument", argv[optind - 1]);
            default: {
                const char *bad = argv[optind - 1];
                char shortopt[3] = {'-', char(optopt), 0};
                usage_error("unknown option %s", optopt ? shortopt : bad);
            }
        }
    }
    if (opt.list) return -1;
    const int stages = !opt.map_to.empty() + !opt.reduce_to.empty() + !opt.merge.empty();
    if (stages > 1) usage_error("%s", "--map-to, --reduce-to and --merge are separate stages: one at a time");
    if (stages) {
        if (!opt.partitions) usage_error("%s", "a stage of a cluster run needs --partitions");
        if (opt.jobs > 1 || opt.count || opt.duration > 0)
            usage_error("%s", "a stage of a cluster run does not take -j, -c or --duration");
        if (!opt.map_to.empty() && argc - optind != 1) usage_error("%s", "--map-to reads exactly one trace");
        if (!opt.reduce_to.empty() && (opt.partition < 0 || opt.partition >= long(opt.partitions)))
            usage_error("%s", "--reduce-to needs --partition K with K below --partitions");
    } else if (opt.partitions || opt.partition >= 0) {
        usage_error("%s", "--partitions and --partition belong to --map-to, --reduce-to or --merge");
    }
    if (optind >= argc) usage_error("%s", opt.reduce_to.empty() ? "no trace given" : "no map folder given");
    for (int i = optind; i < argc; i++) opt.uris.push_back(argv[i]);
    return -1;


}

}  // namespace bastion

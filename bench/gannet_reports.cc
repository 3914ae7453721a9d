// bench_gannet_reports: gannet with every report module against the plain
// read loop, on the million-packet benchmark trace.
//
// It times the plain loop (plover reading every packet, nothing else), the
// loop that also decodes the headers the reports look at (IPv4, layer 3,
// transport, TCP, ports), `gannet` with all modules, and `gannet` with each
// module alone, and prints the time of each as a multiple of the plain loop.
// The trace (1,000,000 packets of 100,000 flows) is made once under
// $BENCH_DATA_DIR (default /tmp) and kept. gannet is looked up beside this
// program; its reports go to a temporary folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "gen_trace.h"
#include "plover.h"

namespace {

// Seconds for one pass over the trace, decoding or not; negative on failure.
double read_loop(const std::string &path, bool decode, uint64_t *packets) {
    uint64_t sum = 0;
    double secs = bench_read_loop(path, packets, [&](plover_packet_t *packet) {
        if (!decode) return;
        uint8_t proto = 0;
        uint16_t ethertype = 0;
        uint32_t rem = 0;
        if (plover_ip_t *ip = trace_get_ip(packet)) sum += ip->ip_tos;
        if (trace_get_layer3(packet, &ethertype, &rem)) sum += ethertype;
        if (trace_get_transport(packet, &proto, &rem)) sum += proto;
        if (plover_tcp_t *tcp = trace_get_tcp(packet)) sum += tcp->syn;
        sum += trace_get_source_port(packet) + trace_get_destination_port(packet) + trace_get_wire_length(packet);
    });
    if (sum == 1) std::puts("");   // keeps the decoding from being dropped
    return secs;
}

// Seconds for `gannet -d DIR [-m MODULES] path`, negative on failure.
double run_gannet(const std::string &gannet, const std::string &dir, const std::string &modules,
                  const std::string &path) {
    std::vector<std::string> args = {gannet, "-d", dir};
    if (!modules.empty()) args.insert(args.end(), {"-m", modules});
    args.push_back(path);
    return bench_run(args);
}

template <typename Run>
double best_of(int n, Run run) {
    double best = 1e30;
    for (int i = 0; i < n; i++) {
        double t = run();
        if (t < 0) return -1;
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int, char **argv) {
    const char *dir_env = std::getenv("BENCH_DATA_DIR");
    std::string data = dir_env && *dir_env ? dir_env : "/tmp";
    std::string self(argv[0]);
    std::string gannet = self.substr(0, self.rfind('/') + 1) + "gannet";
    std::string path = data + "/flows-100k.pcap";
    if (!bench_file_exists(path)) {
        GenTraceOptions o;   // 1,000,000 packets of 100,000 flows
        std::string err;
        if (gen_trace_write(o, path.c_str(), &err) != 0) {
            std::fprintf(stderr, "bench_gannet_reports: %s: %s\n", path.c_str(), err.c_str());
            return 1;
        }
    }
    char out_template[] = "/tmp/bench-gannet-XXXXXX";
    if (!mkdtemp(out_template)) {
        std::perror("bench_gannet_reports: mkdtemp");
        return 1;
    }
    std::string out = out_template;

    uint64_t packets = 0;
    read_loop(path, false, &packets);   // warms the page cache
    const int runs = 5;   // the best of them: the machine may be shared
    double plain = best_of(runs, [&] { return read_loop(path, false, &packets); });
    double decoded = best_of(runs, [&] { return read_loop(path, true, &packets); });
    double all = best_of(runs, [&] { return run_gannet(gannet, out, "", path); });
    if (plain < 0 || decoded < 0 || all < 0) {
        std::fprintf(stderr, "bench_gannet_reports: a run failed on %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %llu packets; best of %d runs\n", path.c_str(), (unsigned long long)packets, runs);
    std::printf("%-28s %9s %14s %8s\n", "", "seconds", "packets/s", "x plain");
    auto line = [&](const std::string &what, double secs) {
        std::printf("%-28s %9.3f %14.0f %8.2f\n", what.c_str(), secs, double(packets) / secs, secs / plain);
    };
    line("plain read loop", plain);
    line("read and decode headers", decoded);
    line("gannet, all modules", all);
    const char *modules[] = {"tos", "ttl", "protocol", "nlp", "dir", "port", "flow",
                             "tcpopt", "synopt", "misc", "drops", "ecn", "tcpseg"};
    for (const char *m : modules) {
        double t = best_of(2, [&] { return run_gannet(gannet, out, m, path); });
        if (t < 0) {
            std::fprintf(stderr, "bench_gannet_reports: gannet -m %s failed\n", m);
            return 1;
        }
        line(std::string("gannet -m ") + m, t);
    }
    std::string cleanup = "rm -rf '" + out + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "bench_gannet_reports: cannot remove %s\n", out.c_str());
    return 0;
}

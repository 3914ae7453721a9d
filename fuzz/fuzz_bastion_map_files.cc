// The readers of the files between bastion's processes, fed arbitrary bytes:
// the first byte says which file they stand for (a partition's packets, a
// clock, a map summary, or a stream of flow lines), the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "map_files.h"
#include "workers.h"

namespace {

std::string folder() {
    static std::string path = [] {
        char tmpl[] = "/tmp/fuzz-bastion-map-XXXXXX";
        const char *made = mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made);
    }();
    return path;
}

bool write_to(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned mode = data[0] % 4;
    data++;
    size--;
    const std::string dir = folder();
    bastion::TraceIdentity trace;
    trace.name = "t.pcap";
    if (mode == 0 || mode == 1) {
        // checked against a summary that fits its length: the frames and records are read through
        const std::string path = mode == 0 ? bastion::part_file(dir, 0) : bastion::clock_file(dir);
        if (!write_to(path, data, size)) return 0;
        bastion::FileCheck expect;
        expect.bytes = size;
        // the trace its head names, so that the records are read
        {
            bastion::MapFileReader head;
            if (head.open(path, mode == 0 ? bastion::MapFileKind::PACKETS : bastion::MapFileKind::CLOCK,
                          mode == 0 ? 0 : bastion::kNoPartition, 4, nullptr, &expect))
                trace = head.trace();
        }
        int r;
        static volatile unsigned touched;
        if (mode == 0) {
            bastion::PacketFileReader in;
            bastion::MappedPacket p;
            if (in.open(path, 0, 4, trace, expect, 1000))
                while ((r = in.next(&p)) > 0)
                    if (p.caplen) touched = touched + p.frame[0] + p.frame[p.caplen - 1];  // the sanitizer checks both ends
        } else {
            bastion::ClockFileReader in;
            uint64_t index;
            struct timespec ts;
            if (in.open(path, 4, trace, expect, 1000))
                while ((r = in.next(&index, &ts)) > 0) {
                }
        }
    } else if (mode == 2) {
        if (!write_to(bastion::map_summary_file(dir), data, size)) return 0;
        bastion::MapSummary s;
        std::string why;
        (void)bastion::read_map_summary(dir, 4, &s, &why);
    } else {
        const std::string path = dir + "/lines";
        if (!write_to(path, data, size)) return 0;
        std::vector<int> fds;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return 0;
        fds.push_back(fileno(f));
        bastion::MergeInput in;
        (void)bastion::merge_lines(fds, nullptr, false, &in);
        std::fclose(f);
    }
    return 0;
}

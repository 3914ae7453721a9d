// Fuzzes gannet's report modules. Each input is one packet of a one-packet
// trace: the first byte picks a link type, the next a direction and whether
// the modules count it together from one decoding (as the program drives
// them) or each through its own per-packet function, then eight bytes of seconds, four of nanoseconds and one that says
// which capture statistics the trace knows; the rest is the frame. The packet
// goes to every module's per-packet function, the trace to drops_per_trace,
// and every few thousand inputs (and at exit) every report is written into a
// private temporary folder, so the tables grown from many inputs are written
// out too.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fuzz_linktypes.h"
#include "plover.h"
#include "plover_int.h"
#include "report_internal.h"
#include "report_util.h"

namespace {

constexpr size_t HEADER = 15;
constexpr unsigned REPORT_EVERY = 8192;

// A live capture's statistics, as drops_per_trace asks for them; all ones
// is a count the capture cannot tell.
uint64_t stats[4];
uint64_t stat_received(plover_t *) { return stats[0]; }
uint64_t stat_filtered(plover_t *) { return stats[1]; }
uint64_t stat_dropped(plover_t *) { return stats[2]; }
uint64_t stat_captured(plover_t *) { return stats[3]; }

plover_format_t capture_format;
plover_t capture_trace;
char folder[] = "/tmp/fuzz_gannet_reports.XXXXXX";
bool ready;
unsigned inputs;
double previous_time;
volatile char sink;

void write_reports() {
    // the reports land in the current folder; step into ours and back so
    // that the fuzzer's own relative paths keep their meaning
    int here = open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || chdir(folder) != 0) {
        if (here >= 0) close(here);
        return;
    }
    for (size_t i = 0; i < gannet::module_count; i++) gannet::modules[i].report();
    if (fchdir(here) != 0) abort();
    close(here);
}

void finish() {
    write_reports();
    for (size_t i = 0; i < gannet::module_count; i++) {
        char path[sizeof folder + 64];
        snprintf(path, sizeof path, "%s/%s", folder, gannet::modules[i].file);
        unlink(path);
    }
    rmdir(folder);
}

void setup() {
    ready = true;
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        abort();
    }
    atexit(finish);
    capture_format.name = "fuzzcapture";
    capture_format.get_received_packets = stat_received;
    capture_format.get_filtered_packets = stat_filtered;
    capture_format.get_dropped_packets = stat_dropped;
    capture_format.get_captured_packets = stat_captured;
    capture_trace.format = &capture_format;
}

uint64_t little_endian(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ready) setup();
    if (size < HEADER) return 0;
    plover_linktype_t linktype = fuzz_linktype(data[0]);
    // -1 (unknown) to 7: the three a driver names and the others a format may report
    int direction = int(data[1] & 0x0f) % 9 - 1;
    bool shared = data[1] & 0x10;
    int64_t seconds = int64_t(little_endian(data + 2, 8));
    uint32_t nanoseconds = uint32_t(little_endian(data + 10, 4));
    uint8_t known = data[14];
    const uint8_t *frame = data + HEADER;
    size_t len = size - HEADER;
    if (len > 65535) len = 65535;

    // a fresh packet each time keeps its buffer exactly as long as the frame
    plover_packet_t *packet = trace_create_packet();
    if (!packet) return 0;
    trace_construct_packet(packet, linktype, frame, uint16_t(len));
    packet->direction = direction;
    packet->ts.tv_sec = time_t(seconds);
    packet->ts.tv_nsec = long(nanoseconds % 1000000000u);
    packet->has_timespec = true;

    if (shared) {
        gannet::module_choice every;
        for (size_t i = 0; i < gannet::module_count; i++) every.add(i);
        gannet::count_packet(packet, every);
    } else {
        for (size_t i = 0; i < gannet::module_count; i++)
            if (gannet::modules[i].per_packet) gannet::modules[i].per_packet(packet);
    }

    const uint64_t values[4] = {uint64_t(seconds), nanoseconds, uint64_t(len), 1};
    for (int i = 0; i < 4; i++) stats[i] = known & (1u << i) ? values[i] : UINT64_MAX;
    for (size_t i = 0; i < gannet::module_count; i++)
        if (gannet::modules[i].per_trace) gannet::modules[i].per_trace(&capture_trace);
    trace_destroy_packet(packet);

    // the summary's start and end soon become the extremes of all inputs, so
    // its date and duration texts also get each input's own time
    double t = double(seconds) + double(nanoseconds % 1000000000u) / 1e9;
    sink = char(ts_to_date(t)[0] ^ duration(t > previous_time ? t - previous_time : previous_time - t)[0]);
    previous_time = t;

    if (++inputs % REPORT_EVERY == 0) write_reports();
    return 0;
}

// The body shared by the trace-reader fuzz targets: the input becomes a file
// (an in-memory one, reopened by name as plover opens files), the trace is
// read to its end, every packet's lengths, time and direction are asked for
// and its captured bytes are read, and every packet is written to pcap and
// ERF outputs on /dev/null. A reader that hands out a length past its buffer
// shows up under the sanitizers.
#ifndef FUZZ_PLOVER_READER_H
#define FUZZ_PLOVER_READER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>

#include "plover.h"
#include "plover_int.h"

namespace fuzz_plover {

inline volatile uint8_t sink;

inline void read_trace(const char *prefix, const uint8_t *data, size_t size) {
    static int fd = -1;
    if (fd < 0) fd = memfd_create("fuzz-trace", 0);
    if (fd < 0) return;
    if (ftruncate(fd, 0) != 0) return;
    if (size && pwrite(fd, data, size, 0) != (ssize_t)size) return;
    std::string uri = std::string(prefix) + "/proc/self/fd/" + std::to_string(fd);

    plover_t *trace = trace_create(uri.c_str());
    plover_out_t *pcap = trace_create_output("pcapfile:/dev/null");
    plover_out_t *erf = trace_create_output("erf:/dev/null");
    trace_start_output(pcap);
    trace_start_output(erf);
    plover_packet_t *packet = trace_create_packet();
    if (!trace_is_err(trace) && trace_start(trace) == 0) {
        // a bound, so that no input can keep a run going for long
        for (int i = 0; i < 100000 && trace_read_packet(trace, packet) > 0; i++) {
            size_t cap = trace_get_capture_length(packet);
            size_t wire = trace_get_wire_length(packet);
            size_t framing = trace_get_framing_length(packet);
            uint8_t x = (uint8_t)(wire ^ framing);
            const volatile uint8_t *p = (const volatile uint8_t *)packet->payload;
            for (size_t j = 0; j < cap; j++) x ^= p[j];
            x ^= (uint8_t)trace_get_direction(packet);
            x ^= (uint8_t)trace_get_link_type(packet);
            // the time's bits, not the time: a double outside 0..255 cast
            // to a byte is undefined
            double seconds = trace_get_seconds(packet);
            uint64_t bits;
            memcpy(&bits, &seconds, sizeof bits);
            x ^= (uint8_t)bits;
            x ^= (uint8_t)trace_get_erf_timestamp(packet);
            sink = x;
            // writers refuse what they cannot hold; errors are cleared to go on
            if (trace_write_packet(pcap, packet) < 0) trace_get_err_output(pcap);
            if (trace_write_packet(erf, packet) < 0) trace_get_err_output(erf);
        }
    }
    // an error must be a one-line text
    if (trace_is_err(trace)) {
        plover_err_t err = trace_get_err(trace);
        for (const char *c = err.problem; *c; c++)
            if (*c == '\n') __builtin_trap();
    }
    trace_destroy(trace);
    trace_destroy_packet(packet);
    trace_destroy_output(pcap);
    trace_destroy_output(erf);
}

}  // namespace fuzz_plover

#endif

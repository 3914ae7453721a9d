// The guessing walk over any record. The first 25 bytes become an
// observation record:
//   byte 0        transport: low two bits 0 TCP, 1 UDP, 2 ICMPv6, 3 the byte's upper six bits
//   bytes 1-4     server and client port, big-endian
//   bytes 5-16    per direction: four payload bytes in wire order, a 16-bit length (big-endian)
//   bytes 17-24   the two IPv4 addresses
// What follows, when anything does, is a direction byte (any value, so that
// out-of-range directions are tried too) and a raw IP packet folded into the
// record before it is guessed again. Every answer must be a record with a
// name and a category, and the same record twice must get the same answer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <plover.h>

#include "ravelin.h"

namespace {

const size_t HEADER = 25;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void check(rvl_data_t *rec) {
    const rvl_module_t *first = rvl_guess_protocol(rec);
    if (!first || !first->name || rvl_print_category(first->category) == nullptr) abort();
    rvl_data_t copy;
    memcpy(&copy, rec, sizeof(copy));
    if (rvl_guess_protocol(&copy) != first) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = rvl_init_library() == 0;
    if (!ready) abort();
    if (size < HEADER) return 0;

    rvl_data_t rec;
    rvl_init_data(&rec);
    static const uint8_t transports[] = {6, 17, 58};
    rec.trans_proto = (data[0] & 3) == 3 ? static_cast<uint8_t>(data[0] >> 2) : transports[data[0] & 3];
    rec.server_port = be16(data + 1);
    rec.client_port = be16(data + 3);
    for (int d = 0; d < 2; d++) {
        const uint8_t *p = data + 5 + 6 * d;
        memcpy(&rec.payload[d], p, 4);
        rec.payload_len[d] = be16(p + 4);
        rec.observed[d] = rec.payload_len[d];
    }
    memcpy(&rec.ips[0], data + 17, 4);
    memcpy(&rec.ips[1], data + 21, 4);
    check(&rec);

    if (size > HEADER + 1) {
        const uint8_t dir = data[HEADER];
        const uint8_t *frame = data + HEADER + 1;
        size_t len = size - HEADER - 1;
        if (len > 65535) len = 65535;
        plover_packet_t *packet = trace_create_packet();
        if (!packet) return 0;
        trace_construct_packet(packet, TRACE_TYPE_NONE, frame, static_cast<uint16_t>(len));
        rvl_data_t before;
        memcpy(&before, &rec, sizeof(before));
        rvl_update_data(packet, &rec, dir);
        // a direction outside the two slots leaves the record as it was
        if (dir > 1 && memcmp(&before, &rec, sizeof(rec)) != 0) abort();
        trace_destroy_packet(packet);
        check(&rec);
    }
    return 0;
}

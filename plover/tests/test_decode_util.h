// Small helpers of the decoder tests: a packet made from bytes that is freed
// with its scope, and byte offsets of the pointers the decoders hand out.
#ifndef PLOVER_TEST_DECODE_UTIL_H
#define PLOVER_TEST_DECODE_UTIL_H

#include <cstdint>
#include <vector>

#include "packet_builder.h"
#include "plover.h"

namespace decode_test {

using suite_testing::Bytes;
using suite_testing::PacketBuilder;

// A packet holding exactly the given frame in a buffer of its own size, so
// that the sanitizers see any read past the captured bytes.
class Packet {
public:
    Packet(int linktype, const Bytes &frame) : packet_(trace_create_packet()) {
        trace_construct_packet(packet_, plover_linktype_t(linktype), frame.data(), uint16_t(frame.size()));
    }
    ~Packet() { trace_destroy_packet(packet_); }
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;

    plover_packet_t *get() const { return packet_; }
    operator plover_packet_t *() const { return packet_; }
    const uint8_t *start() const {
        uint32_t rem;
        plover_linktype_t lt;
        return static_cast<const uint8_t *>(trace_get_packet_buffer(packet_, &lt, &rem));
    }
    // offset of p from the frame's first byte, -1 for null
    long offset(const void *p) const { return p ? long(static_cast<const uint8_t *>(p) - start()) : -1; }

private:
    plover_packet_t *packet_;
};

inline Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes cut(Bytes b, size_t n) {
    if (b.size() > n) b.resize(n);
    return b;
}

inline Bytes with_byte(Bytes b, size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
}

}  // namespace decode_test

#endif

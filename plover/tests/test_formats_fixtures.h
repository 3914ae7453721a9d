// Fixtures of the format and trace tests: reading a whole trace into plain
// records, and writers of pcapng blocks and ERF records byte by byte (the
// pcap writer is the shared one of testing/).
#ifndef PLOVER_TEST_FORMATS_FIXTURES_H
#define PLOVER_TEST_FORMATS_FIXTURES_H

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "packet_builder.h"
#include "plover_int.h"

namespace plover_fixtures {

using suite_testing::Bytes;

// Holds an owned copy of what the accessors said about one packet. Nothing in it points back to
// the trace, so the records stay usable after read_all has destroyed both the packet and the
// trace.
struct ReadPacket {
    Bytes frame;
    size_t caplen = 0, wire = 0, framing = 0;
    int linktype = 0;
    int direction = 0;
    struct timespec ts {};
    uint64_t erfts = 0;
};

enum Stage { OK = 0, CREATE = 1, START = 2, READ = 3 };

// After a CREATE or START failure packets is empty. After a READ failure it still holds what was
// read before the error, so a test can check both. error stays empty when failed is OK.
struct ReadResult {
    Stage failed = OK;          // where the trace stopped in error
    std::vector<ReadPacket> packets;
    std::string error;          // the problem text of the error
};

// Runs a trace through its whole life: create, configure, start, read to the end, destroy. On an
// error the problem text is copied into a std::string before trace_destroy, since it is taken from
// the trace.
inline ReadResult read_all(const std::string &uri, const std::function<void(plover_t *)> &configure = {}) {
    ReadResult r;
    plover_t *trace = trace_create(uri.c_str());
    if (trace_is_err(trace)) {
        r.failed = CREATE;
        r.error = trace_get_err(trace).problem;
        trace_destroy(trace);
        return r;
    }
    // Called between create and start because options are refused once the trace has started. The
    // default argument is an empty function, which tests false here and is skipped.
    if (configure) configure(trace);
    if (trace_start(trace) != 0) {
        r.failed = START;
        r.error = trace_get_err(trace).problem;
        trace_destroy(trace);
        return r;
    }
    plover_packet_t *packet = trace_create_packet();
    int n;
    // A positive result is a packet, 0 is the end of the trace and a negative one is an error, so
    // n still tells the last two apart after the loop.
    while ((n = trace_read_packet(trace, packet)) > 0) {
        ReadPacket p;
        p.caplen = trace_get_capture_length(packet);
        p.wire = trace_get_wire_length(packet);
        p.framing = trace_get_framing_length(packet);
        const uint8_t *data = (const uint8_t *)packet->payload;
        // The same packet object is filled again by the next read, so its bytes are copied out
        // now. Only the captured bytes are taken, which may be fewer than the wire length.
        p.frame.assign(data, data + p.caplen);
        p.linktype = trace_get_link_type(packet);
        p.direction = trace_get_direction(packet);
        p.ts = trace_get_timespec(packet);
        p.erfts = trace_get_erf_timestamp(packet);
        r.packets.push_back(p);
    }
    if (n < 0) {
        r.failed = READ;
        r.error = trace_get_err(trace).problem;
    }
    trace_destroy_packet(packet);
    trace_destroy(trace);
    return r;
}

// Appends n bytes in the order they have in memory. The old size is kept as an offset, not a
// pointer, because resize may move the buffer.
inline void put(Bytes &out, const void *p, size_t n) {
    size_t at = out.size();
    out.resize(at + n);
    memcpy(out.data() + at, p, n);
}

// pcapng blocks in either byte order.
class Pcapng {
public:
    // swapped is relative to the host: false writes numbers in the order of the machine running
    // the tests, true in the opposite one.
    explicit Pcapng(bool swapped = false) : swapped_(swapped) {}

    // The length field holds the unpadded size, while the bytes are padded with zeros to a
    // multiple of 4: a 3-byte value gives length 3 but 8 bytes in all. As a static it knows no
    // builder, so the caller must pass the byte order; opt() passes the builder's own.
    static Bytes option(uint16_t code, const Bytes &value, bool swapped = false) {
        Bytes o;
        uint16_t c = swapped ? __builtin_bswap16(code) : code;
        uint16_t l = swapped ? __builtin_bswap16((uint16_t)value.size()) : (uint16_t)value.size();
        put(o, &c, 2);
        put(o, &l, 2);
        o.insert(o.end(), value.begin(), value.end());
        while (o.size() % 4) o.push_back(0);
        return o;
    }
    Bytes opt(uint16_t code, const Bytes &value) const { return option(code, value, swapped_); }
    Bytes u32(uint32_t v) const {
        Bytes b;
        if (swapped_) v = __builtin_bswap32(v);
        put(b, &v, 4);
        return b;
    }
    Bytes u16(uint16_t v) const {
        Bytes b;
        if (swapped_) v = __builtin_bswap16(v);
        put(b, &v, 2);
        return b;
    }
    Bytes u64(uint64_t v) const {
        Bytes b;
        if (swapped_) v = __builtin_bswap64(v);
        put(b, &v, 8);
        return b;
    }

    // A block of the given type around the body (padded to 4 bytes).
    Pcapng &block(uint32_t type, Bytes body, int trailer_override = -1) {
        while (body.size() % 4) body.push_back(0);
        // The 12 bytes are the type and the two copies of the length. A 5-byte body is padded to 8
        // and gives a length of 20.
        uint32_t len = (uint32_t)body.size() + 12;
        append(u32(type));
        append(u32(len));
        append(body);
        // An override from 0 up makes the trailing length disagree with the leading one, for tests
        // of damaged blocks.
        append(u32(trailer_override >= 0 ? (uint32_t)trailer_override : len));
        return *this;
    }
    Pcapng &shb(uint16_t major = 1) {
        // The byte-order magic goes through u32 like other numbers, so a reader can tell from it
        // which order the section uses. The block type 0x0a0d0d0a reads the same both ways.
        Bytes body = u32(0x1a2b3c4d);
        append_to(body, u16(major));
        append_to(body, u16(0));
        // All ones means that the section length is not given, so blocks can be added freely
        // afterwards.
        append_to(body, u64(~0ull));
        return block(0x0a0d0d0a, body);
    }
    Pcapng &idb(uint16_t dlt, uint32_t snaplen = 0, const Bytes &options = {}) {
        Bytes body = u16(dlt);
        append_to(body, u16(0));
        append_to(body, u32(snaplen));
        append_to(body, options);
        if (!options.empty()) append_to(body, u32(0));   // opt_endofopt
        return block(1, body);
    }
    // The timestamp is written as two 32-bit words, high one first in either byte order:
    // 0x100000002 becomes 1, then 2. Lengths of -1 mean the size of data; other values are written
    // as given and may contradict it.
    Pcapng &epb(uint32_t ifid, uint64_t ts, const Bytes &data, int64_t origlen = -1, int flags = -1,
                int64_t caplen = -1) {
        Bytes body = u32(ifid);
        append_to(body, u32((uint32_t)(ts >> 32)));
        append_to(body, u32((uint32_t)ts));
        append_to(body, u32((uint32_t)(caplen >= 0 ? caplen : (int64_t)data.size())));
        append_to(body, u32((uint32_t)(origlen >= 0 ? origlen : (int64_t)data.size())));
        append_to(body, data);
        while (body.size() % 4) body.push_back(0);
        // Options may start only on a 4-byte boundary, hence the padding of the data before them.
        // The zero word after the option ends the list.
        if (flags >= 0) {
            append_to(body, opt(2, u32((uint32_t)flags)));
            append_to(body, u32(0));
        }
        return block(6, body);
    }
    // This block has no captured length, timestamp or interface field, so a reader must work out
    // the captured size from origlen.
    Pcapng &spb(uint32_t origlen, const Bytes &data) {
        Bytes body = u32(origlen);
        append_to(body, data);
        return block(3, body);
    }
    // Unlike epb, the interface number has 16 bits and shares its word with a zero count, and both
    // lengths are the size of data.
    Pcapng &pb(uint16_t ifid, uint64_t ts, const Bytes &data, int flags = -1) {
        Bytes body = u16(ifid);
        append_to(body, u16(0));
        append_to(body, u32((uint32_t)(ts >> 32)));
        append_to(body, u32((uint32_t)ts));
        append_to(body, u32((uint32_t)data.size()));
        append_to(body, u32((uint32_t)data.size()));
        append_to(body, data);
        while (body.size() % 4) body.push_back(0);
        if (flags >= 0) {
            append_to(body, opt(2, u32((uint32_t)flags)));
            append_to(body, u32(0));
        }
        return block(2, body);
    }
    // Adds the bytes without header or padding, so a test can append a cut or malformed block.
    Pcapng &raw(const Bytes &b) {
        append(b);
        return *this;
    }
    // Later blocks in the other byte order (write a new section header next).
    Pcapng &swap(bool swapped) {
        swapped_ = swapped;
        return *this;
    }
    const Bytes &bytes() const { return out_; }

private:
    static void append_to(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }
    void append(const Bytes &b) { append_to(out_, b); }
    bool swapped_;
    Bytes out_;
};

// One ERF record: header, then the body as given (extension headers and pad
// included by the caller).
inline Bytes erf_record(uint64_t ts, uint8_t type, uint8_t flags, const Bytes &body, int rlen = -1, int wlen = -1) {
    Bytes r;
    // The timestamp goes out lowest byte first, whereas the two length fields below go out highest
    // byte first.
    for (int i = 0; i < 8; i++) r.push_back((uint8_t)(ts >> (8 * i)));
    r.push_back(type);
    r.push_back(flags);
    // The record length includes the 16-byte header: a 60-byte body gives 76, written as 00 4c. An
    // rlen from 0 up replaces it, even when it does not fit the body.
    uint16_t len = (uint16_t)(rlen >= 0 ? rlen : (int)(16 + body.size()));
    r.push_back((uint8_t)(len >> 8));
    r.push_back((uint8_t)len);
    r.push_back(0);
    r.push_back(0);
    // By default the whole body counts as wire length. A caller whose body holds extension headers
    // or pad passes wlen to leave them out.
    uint16_t w = (uint16_t)(wlen >= 0 ? wlen : (int)body.size());
    r.push_back((uint8_t)(w >> 8));
    r.push_back((uint8_t)w);
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace plover_fixtures

#endif

// ERF (Extensible Record Format, the records of DAG capture cards), read and
// written. No file header: records of a 16-byte header (64-bit little-endian
// 32.32 timestamp, type, flags, big-endian record length, loss counter and
// wire length), optional 8-byte extension headers, a 2-byte pad before an
// Ethernet frame, then the captured bytes. The two low flag bits name the
// capture interface, which is the packet's direction.
#include <cerrno>
#include <cstring>

#include "plover_int.h"

namespace {

constexpr size_t HEADER = 16;
// A record's length field is 16 bits wide, so a record is at most 65535 bytes and fits whole in
// this 1048576-byte window.
constexpr size_t WINDOW = 1 << 20;
constexpr uint8_t TYPE_ETH = 2;
constexpr uint8_t TYPE_IPV6 = 23;
constexpr uint8_t TYPE_META = 27;   // provenance records: no packet
constexpr uint8_t TYPE_PAD = 48;    // padding records: no packet
constexpr uint8_t FLAG_VLEN = 0x04; // the record is as long as its contents, not fixed

// Reading state of one trace, hung on trace->format_data by erf_init_input and freed by
// erf_fin_input. It is allocated zeroed, and erf_start_input relies on that: started begins false
// and buf.data null.
struct ErfIn {
    plover_filebuf_t buf;
    bool started;
};

inline uint16_t get16be(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

inline void put16be(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// Starts at p[7], the most significant byte, so the result does not depend on the host's byte
// order or on alignment. The upper 32 bits are whole seconds and the lower 32 a binary fraction: a
// lower half of 0x80000000 is half a second.
inline uint64_t get64le(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

inline void put64le(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Interfaces 2 and 3 both become TRACE_DIR_OTHER, so the mapping cannot be fully reversed:
// erf_set_direction writes 2 for that direction.
plover_direction_t direction_of_flags(uint8_t flags) {
    switch (flags & 3) {
        case 0: return TRACE_DIR_OUTGOING;
        case 1: return TRACE_DIR_INCOMING;
        default: return TRACE_DIR_OTHER;
    }
}

// Length of the header and its extension headers, 0 when they run past rlen.
size_t header_length(const uint8_t *b, size_t rlen) {
    size_t len = HEADER;
    // The top bit of the type byte announces a first extension header, and the top bit of each
    // extension's first byte announces another. A record with two of them gives 16 + 8 + 8 = 32.
    if (b[8] & 0x80) {
        for (;;) {
            // Tested before ext[0] is read, so a chain whose top bit is never clear still ends at
            // rlen. The result 0 cannot be mistaken for a length, since a good one is at least 16.
            if (len + 8 > rlen) return 0;
            const uint8_t *ext = b + len;
            len += 8;
            if (!(ext[0] & 0x80)) break;
        }
    }
    return len;
}

// Whether the bytes look like an ERF record we read: a known type, a length
// that holds its header, reserved flag bits clear.
bool plausible_record(const uint8_t *b, size_t have, size_t *rlen_out) {
    uint8_t base = b[8] & 0x7f;
    // captures often begin with a provenance or padding record
    bool filler = base == TYPE_META || base == TYPE_PAD;
    if (!filler && erf_type_to_plover(base) == TRACE_TYPE_UNKNOWN) return false;
    if (b[9] & 0xc0) return false;
    size_t rlen = get16be(b + 10);
    // Counts one extension header at most, because the rest of a chain is not followed here. An
    // Ethernet record with the extension bit set must therefore state at least 16 + 8 + 2 = 26
    // bytes.
    size_t hdr = HEADER + (b[8] & 0x80 ? 8 : 0) + (base == TYPE_ETH ? 2 : 0);
    if (rlen < hdr) return false;
    // A real packet must state a wire length; filler records carry no packet and may have zero
    // there.
    if (!filler && get16be(b + 14) == 0) return false;
    (void)have;
    *rlen_out = rlen;
    return true;
}

bool erf_probe_magic(io_t *io) {
    uint8_t b[4096];
    int64_t n = fennel_peek(io, b, sizeof b);
    if (n < (int64_t)HEADER) return false;
    size_t rlen;
    if (!plausible_record(b, (size_t)n, &rlen)) return false;
    // where a second record is in sight it must look right too
    if (rlen + HEADER <= (size_t)n) {
        // Reached only when the second record's whole 16-byte header was peeked. With 4096 bytes
        // in hand, a first record of 4080 bytes still gets this check and one of 4081 does not.
        size_t rlen2;
        if (!plausible_record(b + rlen, (size_t)n - rlen, &rlen2)) return false;
    }
    return true;
}

// Accepts .erf at the end of the name or followed by one more suffix, as a compressed file has:
// a.erf and a.erf.gz match, a.erfx and a.erf.1.gz do not.
int erf_probe_filename(const char *name) {
    const char *dot = strstr(name, ".erf");
    return dot && (dot[4] == '\0' || (dot[4] == '.' && !strchr(dot + 5, '.')));
}

int erf_init_input(plover_t *trace) {
    ErfIn *st = (ErfIn *)calloc(1, sizeof(ErfIn));
    if (!st) {
        trace_set_err(trace, ENOMEM, "%s", strerror(ENOMEM));
        return -1;
    }
    trace->format_data = st;
    return 0;
}

int erf_start_input(plover_t *trace) {
    ErfIn *st = (ErfIn *)trace->format_data;
    // A repeated start returns here, which keeps the window and whatever it has buffered. The flag
    // is set only after both the file and the window are ready, so a start that failed can be
    // tried again.
    if (st->started) return 0;
    if (!trace->io) {
        trace->io = trace_open_file(trace);
        if (!trace->io) return -1;
    }
    if (!st->buf.data && !plover_filebuf_init(trace, &st->buf, WINDOW)) return -1;
    st->started = true;
    trace->time_precision = 9;
    return 0;
}

int erf_fin_input(plover_t *trace) {
    ErfIn *st = (ErfIn *)trace->format_data;
    if (!st) return 0;
    plover_filebuf_free(&st->buf);
    free(st);
    trace->format_data = nullptr;
    return 0;
}

// Returns the record's full length for a packet; when no bytes are available, the result of the
// window request is passed on. The header is requested first because the length of the whole
// record is inside it. The loop exists to step over filler records.
int erf_read_packet(plover_t *trace, plover_packet_t *packet) {
    ErfIn *st = (ErfIn *)trace->format_data;
    plover_filebuf_t *bf = &st->buf;
    for (;;) {
        int64_t have = plover_filebuf_need(trace, bf, HEADER);
        if (have <= 0) return (int)have;
        if (have < (int64_t)HEADER) {
            trace_set_err(trace, TRACE_ERR_TRUNCATED,
                          "truncated record header at offset %lld: expected %zu bytes, found %lld",
                          (long long)bf->offset, HEADER, (long long)have);
            return -1;
        }
        const uint8_t *b = bf->data + bf->start;
        size_t rlen = get16be(b + 10);
        if (rlen < HEADER) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "record length %zu at offset %lld: expected at least the %zu-byte ERF header", rlen,
                          (long long)bf->offset, HEADER);
            return -1;
        }
        if (have < (int64_t)rlen) {
            have = plover_filebuf_need(trace, bf, rlen);
            if (have < 0) return -1;
            if (have < (int64_t)rlen) {
                trace_set_err(trace, TRACE_ERR_TRUNCATED,
                              "truncated record at offset %lld: expected %zu bytes, found %lld", (long long)bf->offset,
                              rlen, (long long)have);
                return -1;
            }
            // The second request may have changed where the window's data lies, so the pointer is
            // taken afresh.
            b = bf->data + bf->start;
        }
        // Needs the whole record in the window, since the extension chain may reach up to rlen.
        size_t hdr = header_length(b, rlen);
        if (hdr == 0) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "extension headers run past the record of %zu bytes at offset %lld", rlen,
                          (long long)bf->offset);
            return -1;
        }
        uint8_t base = b[8] & 0x7f;
        // Handled before the link type lookup, so filler is skipped by its full length and does
        // not end the read with an unknown type error.
        if (base == TYPE_PAD || base == TYPE_META) {
            plover_filebuf_consume(bf, rlen);
            continue;
        }
        plover_linktype_t linktype = erf_type_to_plover(base);
        if (linktype == TRACE_TYPE_UNKNOWN) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "unknown link type: ERF record type %u at offset %lld", base,
                          (long long)bf->offset);
            return -1;
        }
        size_t framing = hdr + (base == TYPE_ETH ? 2 : 0);
        // Without this test the unsigned subtraction for caplen would wrap. A plain Ethernet
        // record of 17 bytes passes the earlier length check but is one short of its 18 bytes of
        // framing.
        if (rlen < framing) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "record length %zu at offset %lld: expected at least its %zu-byte header", rlen,
                          (long long)bf->offset, framing);
            return -1;
        }
        uint8_t flags = b[9];
        size_t wlen = get16be(b + 14);
        // Example: an Ethernet record of 128 bytes without extensions leaves 128 - 18 = 110 bytes.
        // With a wire length of 60 and FLAG_VLEN clear, 50 of those are padding and the capture
        // length becomes 60; with the flag set it stays 110.
        size_t caplen = rlen - framing;
        // a fixed-length record is padded beyond the frame
        if (!(flags & FLAG_VLEN) && caplen > wlen) caplen = wlen;
        // Taken before the record is consumed, because afterwards the same expression leads to the
        // next record.
        uint8_t *rec = bf->data + bf->start;
        plover_packet_bind_external(packet, rec, rec + framing, TRACE_RT_DATA_ERF);
        // The format table has no functions for capture or wire length, so both are worked out
        // here while the record is being read.
        packet->capture_length = (int64_t)caplen;
        packet->wire_length = (int64_t)wlen;
        packet->framing_length = (int64_t)framing;
        packet->link_type = linktype;
        packet->direction = direction_of_flags(flags);
        packet->ts_nanosecond = true;
        plover_filebuf_consume(bf, rlen);
        return (int)rlen;
    }
}

uint64_t erf_get_erf_timestamp(const plover_packet_t *packet) { return get64le((const uint8_t *)packet->header); }

plover_direction_t erf_get_direction(const plover_packet_t *packet) {
    return direction_of_flags(((const uint8_t *)packet->header)[9]);
}

// Changes the two interface bits in the record itself and leaves the other flags alone: flags 0x04
// set to incoming become 0x05. A direction other than incoming or TRACE_DIR_OTHER is stored as 0,
// outgoing.
plover_direction_t erf_set_direction(plover_packet_t *packet, plover_direction_t dir) {
    uint8_t *flags = (uint8_t *)packet->header + 9;
    uint8_t iface = dir == TRACE_DIR_INCOMING ? 1 : dir == TRACE_DIR_OTHER ? 2 : 0;
    *flags = (uint8_t)((*flags & ~3) | iface);
    return direction_of_flags(*flags);
}

plover_linktype_t erf_get_link_type(const plover_packet_t *packet) {
    return erf_type_to_plover(((const uint8_t *)packet->header)[8] & 0x7f);
}

// Includes the extension headers and the Ethernet pad, the same sum erf_read_packet uses to place
// the payload: 18 for a plain Ethernet record.
int erf_get_framing_length(const plover_packet_t *packet) {
    const uint8_t *b = (const uint8_t *)packet->header;
    size_t hdr = header_length(b, get16be(b + 10));
    return (int)(hdr + ((b[8] & 0x7f) == TYPE_ETH ? 2 : 0));
}

// ---- writing ----

int write_bytes(plover_out_t *trace, const void *data, size_t len) {
    if (len == 0) return 0;
    // A short write counts as a failure too. The message falls back from the library's text to
    // errno, and to EIO when errno is zero.
    if (fennel_wwrite(trace->file, data, (int64_t)len) != (int64_t)len) {
        const char *why = fennel_strerror();
        trace_set_err_out(trace, TRACE_ERR_BAD_IO, "write error: %s",
                          why && *why ? why : strerror(errno ? errno : EIO));
        return -1;
    }
    return 0;
}

// Declared ahead because erf_write_packet compares against the table's address, while the table
// itself points to erf_write_packet.
extern plover_format_t erf_format;

// Builds the header in head, either copied from an ERF packet or made from the packet's
// properties, then writes it and the payload. The link type and length checks come before the
// first write, so a packet they reject adds nothing to the output.
int erf_write_packet(plover_out_t *trace, plover_packet_t *packet) {
    size_t caplen = trace_get_capture_length(packet);
    size_t wire = trace_get_wire_length(packet);
    // Room for 16 + 64 + 2 = 82 bytes, that is up to eight extension headers and the Ethernet pad.
    // An ERF packet with longer framing takes the other branch and gets a newly built header
    // without extensions.
    uint8_t head[HEADER + 8 * 8 + 2];
    size_t framing;
    if (packet->format == &erf_format && packet->type == TRACE_RT_DATA_ERF &&
        (size_t)((uint8_t *)packet->payload - (uint8_t *)packet->header) == trace_get_framing_length(packet) &&
        trace_get_framing_length(packet) <= sizeof head) {
        // an ERF record goes out as it came, extension headers and all
        framing = trace_get_framing_length(packet);
        memcpy(head, packet->header, framing);
    } else {
        plover_linktype_t linktype = trace_get_link_type(packet);
        int type = plover_to_erf_type(linktype);
        if (type < 0) {
            trace_set_err_out(trace, TRACE_ERR_UNSUPPORTED,
                              "cannot write link type %d as ERF: it has no ERF record type", (int)linktype);
            return -1;
        }
        // Raw IP has one link type here but IPv6 has its own record type, so the version nibble
        // decides: a first byte of 0x60 gives 6.
        if (linktype == TRACE_TYPE_NONE && caplen > 0 && (((const uint8_t *)packet->payload)[0] >> 4) == 6)
            type = TYPE_IPV6;
        framing = HEADER + (type == TYPE_ETH ? 2 : 0);
        // The loss counter and the Ethernet pad are not set later, so they go out as zero.
        memset(head, 0, framing);
        put64le(head, trace_get_erf_timestamp(packet));
        head[8] = (uint8_t)type;
        plover_direction_t dir = trace_get_direction(packet);
        // FLAG_VLEN is set because the record ends with the captured bytes, without padding. An
        // incoming packet gets 0x04 | 1 = 0x05.
        head[9] = (uint8_t)(FLAG_VLEN | (dir == TRACE_DIR_INCOMING ? 1 : dir == TRACE_DIR_OTHER ? 2 : 0));
        if (wire > 0xffff) {
            trace_set_err_out(trace, TRACE_ERR_BAD_PACKET,
                              "wire length %zu does not fit an ERF record (at most 65535)", wire);
            return -1;
        }
        put16be(head + 14, (uint16_t)wire);
    }
    size_t rlen = framing + caplen;
    // The limit covers framing and payload together: behind 18 bytes of Ethernet framing at most
    // 65517 captured bytes fit.
    if (rlen > 0xffff) {
        trace_set_err_out(trace, TRACE_ERR_BAD_PACKET,
                          "packet of %zu bytes does not fit an ERF record (at most %zu)", caplen, 0xffff - framing);
        return -1;
    }
    // Set for copied headers as well, since the capture length may be smaller than what the
    // original record held, through padding for one.
    put16be(head + 10, (uint16_t)rlen);
    if (write_bytes(trace, head, framing) != 0) return -1;
    if (write_bytes(trace, packet->payload, caplen) != 0) return -1;
    return (int)rlen;
}

plover_format_t erf_format = {
    .name = "erf",
    .version = "$Id$",
    .type = TRACE_FORMAT_ERF,
    .probe_filename = erf_probe_filename,
    .probe_magic = erf_probe_magic,
    .config_input = nullptr,
    .init_input = erf_init_input,
    .start_input = erf_start_input,
    .pause_input = nullptr,
    .init_output = nullptr,
    .config_output = nullptr,
    .start_output = nullptr,
    .fin_input = erf_fin_input,
    .fin_output = nullptr,
    .read_packet = erf_read_packet,
    .prepare_packet = nullptr,
    .fin_packet = nullptr,
    .write_packet = erf_write_packet,
    .get_direction = erf_get_direction,
    .set_direction = erf_set_direction,
    .get_link_type = erf_get_link_type,
    .get_erf_timestamp = erf_get_erf_timestamp,
    .get_timeval = nullptr,
    .get_timespec = nullptr,
    .get_seconds = nullptr,
    .seek_erf = nullptr,
    .seek_timeval = nullptr,
    .seek_seconds = nullptr,
    .get_capture_length = nullptr,
    .get_wire_length = nullptr,
    .get_framing_length = erf_get_framing_length,
    .set_capture_length = nullptr,
    .get_received_packets = nullptr,
    .get_filtered_packets = nullptr,
    .get_dropped_packets = nullptr,
    .get_captured_packets = nullptr,
    .get_fd = nullptr,
    .trace_event = trace_event_trace,
    .help = nullptr,
    .next = nullptr,
    .description = "ERF (Extensible Record Format) files of DAG capture cards",
};

}  // namespace

// Lies outside the unnamed namespace and has C linkage so that other files can call it. The table
// has static storage, so its registered address stays valid while the program runs.
extern "C" void erf_constructor(void) { register_format(&erf_format); }

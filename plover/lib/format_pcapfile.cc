// pcap capture files (the libpcap/tcpdump format), read and written: a 24-byte
// file header (magic, version, snapshot length, link type), then records of a
// 16-byte header (seconds, micro- or nanoseconds, captured and wire length)
// and the captured bytes. The magic tells the byte order and the timestamp
// resolution. Packets point into the reader's window on the file.
#include <cerrno>
#include <cstring>

#include "plover_int.h"

namespace {

// Both magics are compared as read and byte-swapped, so a file written on a machine of the other
// byte order is recognised too. The writer below puts them out in host order.
constexpr uint32_t MAGIC_US = 0xa1b2c3d4;
constexpr uint32_t MAGIC_NS = 0xa1b23c4d;
constexpr size_t FILE_HEADER = 24;
constexpr size_t RECORD_HEADER = 16;
constexpr size_t WINDOW = 1 << 20;

struct PcapIn {
    plover_filebuf_t buf;
    bool header_read;
    bool swapped;
    bool nano;
    uint32_t snaplen;           // the header's
    uint32_t dlt;
    plover_linktype_t linktype;
};

// Writing state. nano and dlt mean nothing until header_written is set; from then on they are
// fixed for the file.
struct PcapOut {
    bool header_written;
    bool nano;
    int dlt;
};

PcapIn *in_of(plover_t *trace) { return (PcapIn *)trace->format_data; }

// Fewer than four bytes count as no match, not as an error. The version and the link type are not
// looked at here; start_input refuses those with a message.
bool pcapfile_probe_magic(io_t *io) {
    uint8_t m[4];
    if (fennel_peek(io, m, 4) != 4) return false;
    uint32_t v = plover_read32(m, false);
    return v == MAGIC_US || v == MAGIC_NS || v == __builtin_bswap32(MAGIC_US) || v == __builtin_bswap32(MAGIC_NS);
}

// Output names that say "pcap" by their extension, compressed or not.
int pcapfile_probe_filename(const char *name) {
    // The first ".pcap" in the name decides. "a.pcap" leaves an empty rest and matches,
    // "a.pcap.gz" leaves ".gz" and matches, "a.pcapng" leaves "ng" and does not. One further
    // extension is allowed, so "a.pcap.gz.old" is refused.
    const char *dot = strstr(name, ".pcap");
    if (!dot) return 0;
    const char *rest = dot + 5;
    return *rest == '\0' || (*rest == '.' && !strchr(rest + 1, '.') && strcmp(rest, ".pcapng") != 0);
}

// The zeroed memory matters: start_input takes a null buf.data and a false header_read to mean
// that nothing has been set up. The file itself is not opened until then.
int pcapfile_init_input(plover_t *trace) {
    PcapIn *st = (PcapIn *)calloc(1, sizeof(PcapIn));
    if (!st) {
        trace_set_err(trace, ENOMEM, "%s", strerror(ENOMEM));
        return -1;
    }
    trace->format_data = st;
    return 0;
}

int pcapfile_start_input(plover_t *trace) {
    PcapIn *st = in_of(trace);
    if (st->header_read) return 0;
    if (!trace->io) {
        trace->io = trace_open_file(trace);
        if (!trace->io) return -1;
    }
    if (!st->buf.data && !plover_filebuf_init(trace, &st->buf, WINDOW)) return -1;
    int64_t have = plover_filebuf_need(trace, &st->buf, FILE_HEADER);
    if (have < 0) return -1;
    if (have < (int64_t)FILE_HEADER) {
        trace_set_err(trace, TRACE_ERR_TRUNCATED, "truncated file header: expected %zu bytes, found %lld",
                      FILE_HEADER, (long long)have);
        return -1;
    }
    const uint8_t *h = st->buf.data + st->buf.start;
    uint32_t magic = plover_read32(h, false);
    if (magic == MAGIC_US || magic == MAGIC_NS) {
        st->swapped = false;
    } else if (magic == __builtin_bswap32(MAGIC_US) || magic == __builtin_bswap32(MAGIC_NS)) {
        st->swapped = true;
        magic = __builtin_bswap32(magic);
    } else {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "not a pcap file: expected magic a1b2c3d4 or a1b23c4d (either byte order), found %08x",
                      magic);
        return -1;
    }
    st->nano = magic == MAGIC_NS;
    trace->time_precision = st->nano ? 9 : 6;
    uint16_t major = plover_read16(h + 4, st->swapped), minor = plover_read16(h + 6, st->swapped);
    if (major != 2) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "unsupported pcap version %u.%u: expected 2.x", major, minor);
        return -1;
    }
    // The snapshot length is what the capturing program meant to keep; some
    // write records longer than it with every byte present, and those are
    // read. Only our own bound says a length is corruption.
    st->snaplen = plover_read32(h + 16, st->swapped);
    // the top bits carry the FCS length of some captures, not the link type
    st->dlt = plover_read32(h + 20, st->swapped) & 0x03ffffff;
    // a link we do not decode is still read: its packets decode to nothing
    st->linktype = pcap_linktype_to_plover(st->dlt);
    plover_filebuf_consume(&st->buf, FILE_HEADER);
    st->header_read = true;
    return 0;
}

// Also works after a failed start or a second call, since a null state returns early. trace->io is
// left alone here.
int pcapfile_fin_input(plover_t *trace) {
    PcapIn *st = in_of(trace);
    if (!st) return 0;
    plover_filebuf_free(&st->buf);
    free(st);
    trace->format_data = nullptr;
    return 0;
}

int pcapfile_read_packet(plover_t *trace, plover_packet_t *packet) {
    PcapIn *st = in_of(trace);
    plover_filebuf_t *b = &st->buf;
    int64_t have = plover_filebuf_need(trace, b, RECORD_HEADER);
    if (have <= 0) return (int)have;
    if (have < (int64_t)RECORD_HEADER) {
        trace_set_err(trace, TRACE_ERR_TRUNCATED,
                      "truncated record header at offset %lld: expected %zu bytes, found %lld",
                      (long long)b->offset, RECORD_HEADER, (long long)have);
        return -1;
    }
    const uint8_t *h = b->data + b->start;
    uint32_t caplen = plover_read32(h + 8, st->swapped);
    if (caplen > PLOVER_MAX_RECORD) {
        trace_set_err(trace, TRACE_ERR_BAD_PACKET,
                      "record of %u bytes exceeds the largest record length %u at offset %lld", caplen,
                      PLOVER_MAX_RECORD, (long long)b->offset);
        return -1;
    }
    size_t total = RECORD_HEADER + caplen;
    if (have < (int64_t)total) {
        have = plover_filebuf_need(trace, b, total);
        if (have < 0) return -1;
        if (have < (int64_t)total) {
            trace_set_err(trace, TRACE_ERR_TRUNCATED,
                          "truncated record at offset %lld: expected %u bytes of packet data, found %lld",
                          (long long)b->offset, caplen, (long long)(have - (int64_t)RECORD_HEADER));
            return -1;
        }
        h = b->data + b->start;
    }
    uint8_t *rec = b->data + b->start;
    plover_packet_bind_external(packet, rec, rec + RECORD_HEADER, TRACE_RT_DATA_PCAPFILE);
    packet->capture_length = caplen;
    packet->wire_length = plover_read32(h + 12, st->swapped);
    packet->framing_length = RECORD_HEADER;
    packet->link_type = st->linktype;
    packet->pcap_dlt = (int)st->dlt;
    packet->direction = plover_sll_direction(st->linktype, rec + RECORD_HEADER, caplen);
    plover_set_record_time(packet, plover_read32(h, st->swapped), plover_read32(h + 4, st->swapped), st->nano);
    plover_filebuf_consume(b, total);
    return (int)total;
}

// Reading fills every field of the packet (and copies keep them), so the
// format needs no operations that would look back into the trace: a packet
// may outlive it.
int pcapfile_get_framing_length(const plover_packet_t *) { return (int)RECORD_HEADER; }

// ---- writing ----

int write_bytes(plover_out_t *trace, const void *data, size_t len) {
    // An empty payload succeeds without a call to the writer. Otherwise anything but the full
    // length is a failure, a short write included.
    if (len == 0) return 0;
    if (fennel_wwrite(trace->file, data, (int64_t)len) != (int64_t)len) {
        const char *why = fennel_strerror();
        trace_set_err_out(trace, TRACE_ERR_BAD_IO, "write error: %s",
                          why && *why ? why : strerror(errno ? errno : EIO));
        return -1;
    }
    return 0;
}

// The fields go out in host byte order, and the magic written the same way tells a reader which
// order that is. The snapshot length is PLOVER_MAX_RECORD, the same bound write_packet enforces,
// so no record written here exceeds it.
int write_file_header(plover_out_t *trace, PcapOut *st, int dlt, bool nano) {
    uint8_t h[FILE_HEADER];
    uint32_t magic = nano ? MAGIC_NS : MAGIC_US, zero = 0, snaplen = PLOVER_MAX_RECORD, link = (uint32_t)dlt;
    uint16_t major = 2, minor = 4;
    memcpy(h, &magic, 4);
    memcpy(h + 4, &major, 2);
    memcpy(h + 6, &minor, 2);
    memcpy(h + 8, &zero, 4);
    memcpy(h + 12, &zero, 4);
    memcpy(h + 16, &snaplen, 4);
    memcpy(h + 20, &link, 4);
    if (write_bytes(trace, h, sizeof h) != 0) return -1;
    // The state changes after the write has succeeded, so a failed header is not taken for a
    // written one.
    st->header_written = true;
    st->nano = nano;
    st->dlt = dlt;
    return 0;
}

// Writes nothing yet: the header needs a link type and a resolution, and those come with the first
// packet.
int pcapfile_init_output(plover_out_t *trace) {
    PcapOut *st = (PcapOut *)calloc(1, sizeof(PcapOut));
    if (!st) {
        trace_set_err_out(trace, ENOMEM, "%s", strerror(ENOMEM));
        return -1;
    }
    trace->format_data = st;
    return 0;
}

int pcapfile_write_packet(plover_out_t *trace, plover_packet_t *packet) {
    PcapOut *st = (PcapOut *)trace->format_data;
    plover_linktype_t linktype = trace_get_link_type(packet);
    // a packet read from a pcap source keeps its DLT, known to us or not
    int dlt = packet->pcap_dlt >= 0 ? packet->pcap_dlt : plover_to_pcap_linktype(linktype);
    if (dlt < 0) {
        trace_set_err_out(trace, TRACE_ERR_UNSUPPORTED, "cannot write link type %d to a pcap file: it has no pcap DLT",
                          (int)linktype);
        return -1;
    }
    // the link type and the timestamp resolution of the first packet hold for the file
    if (!st->header_written) {
        if (write_file_header(trace, st, dlt, packet->ts_nanosecond) != 0) return -1;
    } else if (dlt != st->dlt) {
        trace_set_err_out(trace, TRACE_ERR_UNSUPPORTED,
                          "a pcap file holds one link type: the file has DLT %d, the packet DLT %d", st->dlt, dlt);
        return -1;
    }
    size_t caplen = trace_get_capture_length(packet);
    if (caplen > PLOVER_MAX_RECORD) {
        trace_set_err_out(trace, TRACE_ERR_BAD_PACKET, "packet of %zu bytes exceeds the largest record length %u",
                          caplen, PLOVER_MAX_RECORD);
        return -1;
    }
    size_t wire = trace_get_wire_length(packet);
    struct timespec ts = trace_get_timespec(packet);
    uint32_t h[4];
    if (packet->has_record_time && packet->ts_nanosecond == st->nano) {
        // the record's own fields, even a sub-second field out of range: a
        // copy of a trace says what the trace said
        h[0] = packet->record_sec;
        h[1] = packet->record_frac;
    } else {
        h[0] = (uint32_t)ts.tv_sec;
        h[1] = st->nano ? (uint32_t)ts.tv_nsec : (uint32_t)(ts.tv_nsec / 1000);
    }
    h[2] = (uint32_t)caplen;
    h[3] = wire > 0xffffffffu ? 0xffffffffu : (uint32_t)wire;
    if (write_bytes(trace, h, sizeof h) != 0) return -1;
    if (write_bytes(trace, packet->payload, caplen) != 0) return -1;
    return (int)(RECORD_HEADER + caplen);
}

// The state is freed whether or not the late header could be written; the return value carries
// that failure. The header names DLT 1, Ethernet, with microseconds, as no packet was there to
// choose. After an earlier error no header is added.
int pcapfile_fin_output(plover_out_t *trace) {
    PcapOut *st = (PcapOut *)trace->format_data;
    int r = 0;
    // a trace without packets is still a readable pcap file
    if (st && !st->header_written && trace->file && !trace_is_err_output(trace))
        r = write_file_header(trace, st, 1, false);
    free(st);
    trace->format_data = nullptr;
    return r;
}

// C++ wants designated initialisers in the order of the struct's fields, so a new entry must go
// where plover_format_t declares it.
plover_format_t pcapfile_format = {
    .name = "pcapfile",
    .version = "$Id$",
    .type = TRACE_FORMAT_PCAPFILE,
    .probe_filename = pcapfile_probe_filename,
    .probe_magic = pcapfile_probe_magic,
    .config_input = nullptr,
    .init_input = pcapfile_init_input,
    .start_input = pcapfile_start_input,
    .pause_input = nullptr,
    .init_output = pcapfile_init_output,
    .config_output = nullptr,
    .start_output = nullptr,
    .fin_input = pcapfile_fin_input,
    .fin_output = pcapfile_fin_output,
    .read_packet = pcapfile_read_packet,
    .prepare_packet = nullptr,
    .fin_packet = nullptr,
    .write_packet = pcapfile_write_packet,
    .get_direction = nullptr,
    .set_direction = nullptr,
    .get_link_type = nullptr,
    .get_erf_timestamp = nullptr,
    .get_timeval = nullptr,
    .get_timespec = nullptr,
    .get_seconds = nullptr,
    .seek_erf = nullptr,
    .seek_timeval = nullptr,
    .seek_seconds = nullptr,
    .get_capture_length = nullptr,
    .get_wire_length = nullptr,
    .get_framing_length = pcapfile_get_framing_length,
    .set_capture_length = nullptr,
    .get_received_packets = nullptr,
    .get_filtered_packets = nullptr,
    .get_dropped_packets = nullptr,
    .get_captured_packets = nullptr,
    .get_fd = nullptr,
    .trace_event = trace_event_trace,
    .help = nullptr,
    .next = nullptr,
    .description = "pcap capture files (libpcap, tcpdump): either byte order, micro- or nanosecond timestamps",
};

}  // namespace

// Outside the unnamed namespace and with C linkage, so that other files can call it by its plain
// name. The table has static storage, so the registered pointer stays good.
extern "C" void pcapfile_constructor(void) { register_format(&pcapfile_format); }

// For the range reader (trace_ranges.cc): the window on the file and what the
// file header said, so that reading may go on from a record boundary found
// elsewhere. Null before the header is read.
extern "C" plover_filebuf_t *pcapfile_range_buffer(plover_t *trace, bool *swapped, bool *nano) {
    PcapIn *st = in_of(trace);
    if (!st || !st->header_read) return nullptr;
    *swapped = st->swapped;
    *nano = st->nano;
    return &st->buf;
}

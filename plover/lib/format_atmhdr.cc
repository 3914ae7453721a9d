// ATM cell header traces: no file header, then for every captured cell a
// 12-byte record of an 8-byte little-endian ERF timestamp and the 4-byte cell
// header (GFC/VPI/VCI/PT/CLP) as on the wire. Nothing of the cell's payload is
// kept, so every packet is 4 bytes captured of a 53-byte cell.
#include <cerrno>
#include <cstring>

#include "plover_int.h"

#define ATMHDR_RECORD 12
#define ATMHDR_FRAMING 8
#define ATMHDR_BUFFER 65536

static int atmhdr_init_input(plover_t *trace) {
    trace->format_data = nullptr;
    return 0;
}

static int atmhdr_start_input(plover_t *trace) {
    trace->time_precision = 9;   // ERF timestamps
    if (trace->io) return 0;
    trace->io = trace_open_file(trace);
    if (!trace->io) return -1;
    return 0;
}

static int atmhdr_fin_input(plover_t *trace) {
    // the trace may end before its file was ever opened
    if (trace->io) fennel_destroy(trace->io);
    trace->io = nullptr;
    return 0;
}

static int atmhdr_get_framing_length(const plover_packet_t *) { return ATMHDR_FRAMING; }

static int atmhdr_prepare_packet(plover_t *trace, plover_packet_t *packet, void *buffer, trace_rt_type_t rt_type,
                                 uint32_t flags) {
    if (packet->buffer != buffer && packet->buf_control == TRACE_CTRL_PACKET) free(packet->buffer);
    packet->buffer = buffer;
    packet->header = buffer;
    packet->buf_control = (flags & TRACE_PREP_OWN_BUFFER) ? TRACE_CTRL_PACKET : TRACE_CTRL_EXTERNAL;
    packet->type = rt_type;
    packet->payload = (char *)packet->buffer + trace->format->get_framing_length(packet);
    return 0;
}

static int atmhdr_read_packet(plover_t *trace, plover_packet_t *packet) {
    // A buffer the packet owns is reused only when it is one of ours: a smaller
    // one (a constructed packet's, say) would not hold the record.
    if (!packet->buffer || packet->buf_control == TRACE_CTRL_EXTERNAL || packet->buffer_size < ATMHDR_BUFFER) {
        void *buffer = malloc(ATMHDR_BUFFER);
        if (!buffer) {
            trace_set_err(trace, ENOMEM, "cannot allocate a packet buffer");
            return -1;
        }
        if (packet->buf_control == TRACE_CTRL_PACKET) free(packet->buffer);
        packet->buffer = buffer;
        packet->buffer_size = ATMHDR_BUFFER;
        packet->buf_control = TRACE_CTRL_PACKET;
    }
    packet->type = TRACE_RT_DATA_ATMHDR;

    // a pipe or a decompressor may hand over less than asked: read on until
    // the record is whole, the file ends or the read fails
    int64_t got = 0;
    int64_t n = 0;
    errno = 0;
    while (got < ATMHDR_RECORD) {
        n = plover_io_read(trace, (char *)packet->buffer + got, ATMHDR_RECORD - got);
        if (n <= 0) break;
        got += n;
    }
    if (got == ATMHDR_RECORD) {
        if (atmhdr_prepare_packet(trace, packet, packet->buffer, TRACE_RT_DATA_ATMHDR, TRACE_PREP_OWN_BUFFER))
            return -1;
        packet->ts_nanosecond = true;   // ERF timestamps: a pcap writer keeps nanoseconds
        return ATMHDR_RECORD;
    }
    if (got == 0 && n == 0) return 0;
    // a failed read, or a record cut short at the end of the file
    int64_t at = trace->bytes_read - got;
    if (n < 0) {
        int err = errno ? errno : EIO;
        const char *why = fennel_strerror();
        trace_set_err(trace, err, "read(%s): %s at offset %lld", trace->uridata, why && *why ? why : strerror(err),
                      (long long)at);
    } else {
        trace_set_err(trace, TRACE_ERR_TRUNCATED, "read(%s): the last record is cut short at offset %lld: %lld of its %d bytes",
                      trace->uridata, (long long)at, (long long)got, ATMHDR_RECORD);
    }
    return -1;
}

static plover_linktype_t atmhdr_get_link_type(const plover_packet_t *) { return TRACE_TYPE_ATM; }

static uint64_t atmhdr_get_erf_timestamp(const plover_packet_t *packet) {
    const uint8_t *p = (const uint8_t *)packet->header;
    uint64_t ts = 0;
    for (int i = 7; i >= 0; i--) ts = ts << 8 | p[i];
    return ts;
}

static int atmhdr_get_capture_length(const plover_packet_t *) { return 4; }

static int atmhdr_get_wire_length(const plover_packet_t *) { return 53; }

static plover_format_t atmhdr = {
    .name = "atmhdr",
    .version = "$Id$",
    .type = TRACE_FORMAT_ATMHDR,
    .probe_filename = nullptr,
    .probe_magic = nullptr,
    .config_input = nullptr,
    .init_input = atmhdr_init_input,
    .start_input = atmhdr_start_input,
    .pause_input = nullptr,
    .init_output = nullptr,
    .config_output = nullptr,
    .start_output = nullptr,
    .fin_input = atmhdr_fin_input,
    .fin_output = nullptr,
    .read_packet = atmhdr_read_packet,
    .prepare_packet = atmhdr_prepare_packet,
    .fin_packet = nullptr,
    .write_packet = nullptr,
    .get_direction = nullptr,
    .set_direction = nullptr,
    .get_link_type = atmhdr_get_link_type,
    .get_erf_timestamp = atmhdr_get_erf_timestamp,
    .get_timeval = nullptr,
    .get_timespec = nullptr,
    .get_seconds = nullptr,
    .seek_erf = nullptr,
    .seek_timeval = nullptr,
    .seek_seconds = nullptr,
    .get_capture_length = atmhdr_get_capture_length,
    .get_wire_length = atmhdr_get_wire_length,
    .get_framing_length = atmhdr_get_framing_length,
    .set_capture_length = nullptr,
    .get_received_packets = nullptr,
    .get_filtered_packets = nullptr,
    .get_dropped_packets = nullptr,
    .get_captured_packets = nullptr,
    .get_fd = nullptr,
    .trace_event = trace_event_trace,
    .help = nullptr,
    .next = nullptr,
    .description = "ATM cell header traces: an ERF timestamp and the 4-byte cell header per cell",
};

extern "C" void atmhdr_constructor(void) { register_format(&atmhdr); }

// The inside of plover: the records its generic code and its formats share.
// Formats and decoders include this; programs use plover.h only.
#ifndef PLOVER_INT_H
#define PLOVER_INT_H

#include <stdlib.h>

#include <string.h>

#include "plover.h"
#include "fennel.h"

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

// Set by trace_interrupt: live captures end at their next read.
extern volatile sig_atomic_t plover_interrupted;
// Wakes every running live capture that waits for a packet (signal-safe).
void plover_interrupt_live_captures(void);

// Answers a decoder remembers until the next read into the packet. The flags
// sit together, so forgetting every answer on a read is a store or two.
typedef struct plover_packet_cache_t {
    bool l2_done;
    bool l3_done;
    bool transport_done;        // the ports are set with the transport answer

    plover_linktype_t l2_linktype;
    uint32_t l2_remaining;
    void *l2;

    uint16_t l3_ethertype;
    uint32_t l3_remaining;
    void *l3;

    uint8_t transport_proto;
    uint32_t transport_remaining;
    void *transport;
    // host order; 0 unless a TCP or UDP header with both ports was captured
    uint16_t source_port;
    uint16_t destination_port;

    int64_t payload_length;     // -1 until computed
} plover_packet_cache_t;

struct plover_packet_t {
    plover_t *trace;            // the trace it was last read from; null when constructed
    // The format of that trace. Formats are never freed, so this stays valid
    // when the trace is destroyed before the packet (as callers usually do).
    const plover_format_t *format;
    void *buffer;               // the whole record: framing, then the frame
    void *header;               // the format's record header (inside buffer)
    void *payload;              // the frame: its first byte is the link header
    trace_rt_type_t type;
    buf_control_t buf_control;
    size_t buffer_size;         // bytes allocated when the packet owns buffer

    // Filled by a format's read when it knows them cheaply; -1 / UNKNOWN means
    // "ask the format's operation".
    int64_t capture_length;
    int64_t wire_length;
    int64_t framing_length;
    plover_linktype_t link_type;
    int direction;              // plover_direction_t, or PLOVER_DIRECTION_ASK
    bool has_timespec;
    struct timespec ts;
    // The source keeps time finer than a microsecond (nanosecond pcap, ERF,
    // pcapng with a fine if_tsresol): a pcap writer keeps nanoseconds then.
    bool ts_nanosecond;
    // What the record itself said, for a writer of the same format: the pcap
    // DLT of its link (-1 when the source has none), and the time fields as
    // read (record_frac in the unit ts_nanosecond says), which may lie out of
    // range where ts holds them carried into the seconds.
    int pcap_dlt;
    bool has_record_time;
    uint32_t record_sec;
    uint32_t record_frac;

    plover_packet_cache_t cache;
};

#define PLOVER_DIRECTION_ASK (-100)

// Generic file event: what trace_event_trace answers.
typedef enum {
    TRACE_EVENT_IOWAIT = 0,
    TRACE_EVENT_SLEEP = 1,
    TRACE_EVENT_PACKET = 2,
    TRACE_EVENT_TERMINATE = 3
} plover_event_t;

typedef struct plover_eventobj_t {
    plover_event_t type;
    int fd;
    double seconds;
    int size;
} plover_eventobj_t;

// A format: operations the generic code calls. A missing operation is null.
struct plover_format_t {
    const char *name;
    const char *version;
    trace_format_t type;
    // true when the file name alone says the file is of this format
    int (*probe_filename)(const char *filename);
    // true when the first bytes (fennel_peek) say so
    bool (*probe_magic)(io_t *io);
    int (*config_input)(plover_t *trace, trace_option_t option, void *value);
    int (*init_input)(plover_t *trace);
    int (*start_input)(plover_t *trace);
    int (*pause_input)(plover_t *trace);
    int (*init_output)(plover_out_t *trace);
    int (*config_output)(plover_out_t *trace, trace_option_output_t option, void *value);
    int (*start_output)(plover_out_t *trace);
    int (*fin_input)(plover_t *trace);
    int (*fin_output)(plover_out_t *trace);
    int (*read_packet)(plover_t *trace, plover_packet_t *packet);
    int (*prepare_packet)(plover_t *trace, plover_packet_t *packet, void *buffer,
                          trace_rt_type_t rt_type, uint32_t flags);
    void (*fin_packet)(plover_packet_t *packet);
    int (*write_packet)(plover_out_t *trace, plover_packet_t *packet);
    plover_direction_t (*get_direction)(const plover_packet_t *packet);
    plover_direction_t (*set_direction)(plover_packet_t *packet, plover_direction_t dir);
    plover_linktype_t (*get_link_type)(const plover_packet_t *packet);
    uint64_t (*get_erf_timestamp)(const plover_packet_t *packet);
    struct timeval (*get_timeval)(const plover_packet_t *packet);
    struct timespec (*get_timespec)(const plover_packet_t *packet);
    double (*get_seconds)(const plover_packet_t *packet);
    int (*seek_erf)(plover_t *trace, uint64_t timestamp);
    int (*seek_timeval)(plover_t *trace, struct timeval tv);
    int (*seek_seconds)(plover_t *trace, double seconds);
    int (*get_capture_length)(const plover_packet_t *packet);
    int (*get_wire_length)(const plover_packet_t *packet);
    int (*get_framing_length)(const plover_packet_t *packet);
    size_t (*set_capture_length)(plover_packet_t *packet, size_t size);
    uint64_t (*get_received_packets)(plover_t *trace);
    uint64_t (*get_filtered_packets)(plover_t *trace);
    uint64_t (*get_dropped_packets)(plover_t *trace);
    uint64_t (*get_captured_packets)(plover_t *trace);
    int (*get_fd)(const plover_t *trace);
    plover_eventobj_t (*trace_event)(plover_t *trace, plover_packet_t *packet);
    void (*help)(void);
    plover_format_t *next;
    // one line for trace_help: what the format is
    const char *description;
};

// Flag for prepare_packet: the packet owns the buffer it is given.
#define TRACE_PREP_OWN_BUFFER 1
#define TRACE_PREP_DO_NOT_OWN_BUFFER 0

struct plover_t {
    plover_format_t *format;
    void *format_data;          // the format's own state
    char *uri;                  // as given
    char *uridata;              // the part after "format:"
    io_t *io;                   // the file, once trace_open_file opened it
    plover_err_t err;
    bool started;
    uint64_t accepted_packets;  // packets handed to the caller
    int snaplen;
    int promisc;
    char *filter;
    int64_t file_size;          // -1 when unknown
    int64_t bytes_read;         // bytes the format consumed from io so far
    uint64_t filtered_packets;  // packets a filter set on a file trace refused
    void *filter_state;         // compiled filters of a file trace (trace.cc)
    // Decimal digits of a second the timestamps carry (6 or 9); 0 until the
    // format knows (trace_get_time_precision then says 6).
    int time_precision;
};

struct plover_out_t {
    plover_format_t *format;
    void *format_data;
    char *uri;
    char *uridata;
    iow_t *file;                // once trace_open_file_out opened it
    plover_err_t err;
    bool started;
    int compress_level;         // 0..9
    int compress_type;          // trace_option_compresstype_t
    int fileflags;
    bool closed;                // trace_close_output ran
};

// Adds a format to the list the generic code searches.
void register_format(plover_format_t *format);
// Opens trace->uridata through fennel (compression detected); records the
// error in the trace on failure.
io_t *trace_open_file(plover_t *trace);
// Opens the output file with the trace's compression settings.
iow_t *trace_open_file_out(plover_out_t *trace, int compress_type, int level, int fileflags);
void trace_set_err(plover_t *trace, int errcode, const char *msg, ...) __attribute__((format(printf, 3, 4)));
void trace_set_err_out(plover_out_t *trace, int errcode, const char *msg, ...) __attribute__((format(printf, 3, 4)));
// The generic event operation of formats that read files: a packet is always
// ready (or the trace ended).
plover_eventobj_t trace_event_trace(plover_t *trace, plover_packet_t *packet);

// A reader's window on its file. Formats whose records vary in size read the
// file in large blocks into it and let packets point into it, so reading
// neither copies nor allocates per packet. Bytes stay where they are until the
// next plover_filebuf_need, which may move them: that is the next read.
typedef struct plover_filebuf_t {
    uint8_t *data;
    size_t size;        // allocated
    size_t start;       // first byte not yet consumed
    size_t end;         // one past the last byte read from the file
    int64_t offset;     // file offset of data[start] (for error messages)
    bool eof;
} plover_filebuf_t;

// Allocates the window; false (error recorded in the trace) when it cannot.
bool plover_filebuf_init(plover_t *trace, plover_filebuf_t *buf, size_t size);
void plover_filebuf_free(plover_filebuf_t *buf);
// Slow path of plover_filebuf_need: moves or grows the window and reads.
int64_t plover_filebuf_fill(plover_t *trace, plover_filebuf_t *buf, size_t n);
// Makes n bytes available at data + start. Returns the bytes available: n or
// more, fewer only at the end of the file, or -1 after a read error (recorded
// in the trace).
static inline int64_t plover_filebuf_need(plover_t *trace, plover_filebuf_t *buf, size_t n) {
    if (buf->end - buf->start >= n) return (int64_t)(buf->end - buf->start);
    return plover_filebuf_fill(trace, buf, n);
}
static inline void plover_filebuf_consume(plover_filebuf_t *buf, size_t n) {
    buf->start += n;
    buf->offset += (int64_t)n;
}

// Reads through the trace's io, counting what it consumed (trace_get_bytes_read).
int64_t plover_io_read(plover_t *trace, void *buffer, int64_t len);

// Points the packet at a record inside the reader's buffer, releasing a buffer
// the packet owned before.
static inline void plover_packet_bind_external(plover_packet_t *packet, void *header, void *payload,
                                               trace_rt_type_t type) {
    if (packet->buf_control == TRACE_CTRL_PACKET && packet->buffer) {
        free(packet->buffer);
        packet->buffer_size = 0;
    }
    packet->buffer = header;
    packet->header = header;
    packet->payload = payload;
    packet->type = type;
    packet->buf_control = TRACE_CTRL_EXTERNAL;
}

// The largest frame a reader accepts, whatever a file header claims
// (libpcap's own bound): larger lengths are corruption, not packets.
#define PLOVER_MAX_RECORD 262144

// Direction of a Linux cooked capture frame: "outgoing" (packet type 4) is
// TRACE_DIR_OUTGOING, every other type TRACE_DIR_INCOMING; unknown for other
// link types or a frame too short to say.
plover_direction_t plover_sll_direction(plover_linktype_t linktype, const void *frame, size_t caplen);

// Forget every decoded answer: called on every read into the packet.
static inline void trace_clear_cache(plover_packet_t *packet) {
    packet->cache.l2_done = false;
    packet->cache.l3_done = false;
    packet->cache.transport_done = false;
    packet->cache.payload_length = -1;
    packet->capture_length = -1;
    packet->wire_length = -1;
    packet->framing_length = -1;
    packet->link_type = TRACE_TYPE_UNKNOWN;
    packet->direction = PLOVER_DIRECTION_ASK;
    packet->has_timespec = false;
    packet->ts_nanosecond = false;
    packet->pcap_dlt = -1;
    packet->has_record_time = false;
}

// A pcap record's time: seconds and a micro- or nanosecond field. A field of
// a whole second or more is carried into the seconds, so that every reader of
// the packet sees one time; the fields themselves are kept for a pcap writer.
static inline void plover_set_record_time(plover_packet_t *packet, uint32_t sec, uint32_t frac, bool nano) {
    uint32_t per_second = nano ? 1000000000u : 1000000u;
    uint32_t rest = frac % per_second;
    packet->ts.tv_sec = (time_t)sec + (time_t)(frac / per_second);
    packet->ts.tv_nsec = nano ? (long)rest : (long)rest * 1000;
    packet->has_timespec = true;
    packet->ts_nanosecond = nano;
    packet->has_record_time = true;
    packet->record_sec = sec;
    packet->record_frac = frac;
}

// Format constructors, called once when the library sets up its formats.
void pcapfile_constructor(void);
void pcapng_constructor(void);
void erf_constructor(void);
void atmhdr_constructor(void);
void pcapint_constructor(void);
// The range reader's hooks into the pcap and pcapng readers (trace_ranges.cc).
plover_filebuf_t *pcapfile_range_buffer(plover_t *trace, bool *swapped, bool *nano);
plover_filebuf_t *pcapng_range_buffer(plover_t *trace, bool *swapped, size_t *interfaces);
int64_t pcapng_range_step(plover_t *trace, int64_t end, bool packets, unsigned *met);
// Runs the constructors once; every entry point that looks formats up calls it.
void trace_init_formats(void);

// Counts one anomaly (decoders).
void plover_count_anomaly(plover_anomaly_t which);

// File fields in the byte order the file declared (swapped: the other one
// than this host's).
static inline uint16_t plover_read16(const uint8_t *p, bool swapped) {
    uint16_t v;
    memcpy(&v, p, 2);
    return swapped ? __builtin_bswap16(v) : v;
}
static inline uint32_t plover_read32(const uint8_t *p, bool swapped) {
    uint32_t v;
    memcpy(&v, p, 4);
    return swapped ? __builtin_bswap32(v) : v;
}
static inline uint64_t plover_read64(const uint8_t *p, bool swapped) {
    uint64_t v;
    memcpy(&v, p, 8);
    return swapped ? __builtin_bswap64(v) : v;
}

// ERF timestamps: 32.32 fixed-point seconds.
static inline double plover_erf_to_seconds(uint64_t erfts) {
    return (double)(erfts >> 32) + (double)(erfts & 0xffffffffULL) / 4294967296.0;
}

#ifdef __cplusplus
}
#endif

#endif

// plover: reads and writes packet traces named by URI ("format:data", or a
// plain file name whose format is found from its first bytes) and decodes the
// headers of the packets read. Every file goes through fennel, so compressed
// traces open like plain ones.
//
// One thread drives a trace. A packet is reused across reads: the pointers a
// packet hands out stay valid until the next read into it.
#ifndef PLOVER_H
#define PLOVER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "plover_version.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

#define PLOVER_PACKED __attribute__((packed))

// Link types of a packet's first header.
typedef enum {
    TRACE_TYPE_UNKNOWN = -1,
    TRACE_TYPE_HDLC_POS = 1,
    TRACE_TYPE_ETH = 2,
    TRACE_TYPE_ATM = 3,
    TRACE_TYPE_80211 = 4,
    TRACE_TYPE_NONE = 5,        // the packet starts with its network-layer header
    TRACE_TYPE_LINUX_SLL = 6,   // Linux cooked capture v1
    TRACE_TYPE_PFLOG = 7,
    TRACE_TYPE_POS = 9,
    TRACE_TYPE_80211_PRISM = 12,
    TRACE_TYPE_AAL5 = 13,
    TRACE_TYPE_DUCK = 14,
    TRACE_TYPE_80211_RADIO = 15,
    TRACE_TYPE_LLCSNAP = 16,
    TRACE_TYPE_PPP = 17,
    TRACE_TYPE_METADATA = 18,
    TRACE_TYPE_NONDATA = 19,
    TRACE_TYPE_OPENBSD_LOOP = 20,
    TRACE_TYPE_BSD_LOOP = 21,   // 4-byte host-order address family, then IP
    TRACE_TYPE_LINUX_SLL2 = 22, // Linux cooked capture v2
    TRACE_TYPE_NFLOG = 23,      // Linux netfilter log: a header, then TLVs, one the packet
    TRACE_TYPE_CONTENT_INVALID = -2,
    // not a link type: it makes every int a value of the type, so that a
    // caller's wrong number is refused by the checks, not undefined
    TRACE_TYPE_RANGE_END_ = 0x7fffffff
} plover_linktype_t;

typedef enum {
    TRACE_DIR_OUTGOING = 0,
    TRACE_DIR_INCOMING = 1,
    TRACE_DIR_OTHER = 2,
    TRACE_DIR_UNKNOWN = -1
} plover_direction_t;

// Format identifiers.
typedef enum {
    TRACE_FORMAT_ERF = 1,
    TRACE_FORMAT_PCAP = 2,      // live capture through libpcap (pcapint:)
    TRACE_FORMAT_PCAPFILE = 3,
    TRACE_FORMAT_ATMHDR = 13,
    TRACE_FORMAT_PCAPNG = 24
} trace_format_t;

// Record types: what a packet's buffer holds.
typedef enum {
    TRACE_RT_DATA_SIMPLE = 1000,    // bytes built in memory (trace_construct_packet)
    TRACE_RT_DATA_ERF = 1001,
    TRACE_RT_DATA_ATMHDR = 1013,
    TRACE_RT_DATA_PCAPFILE = 1100,  // pcap record header, then the frame
    TRACE_RT_DATA_PCAPNG = 1200,
    TRACE_RT_DATA_PCAPINT = 1300
} trace_rt_type_t;

// Who owns a packet's buffer.
typedef enum {
    TRACE_CTRL_PACKET = 'p',    // the packet: freed with it
    TRACE_CTRL_EXTERNAL = 'e'   // the reader: valid until the next read
} buf_control_t;

// Output options (trace_config_output).
typedef enum {
    TRACE_OPTION_OUTPUT_FILEFLAGS = 0,
    TRACE_OPTION_OUTPUT_COMPRESS = 1,       // int *, level 0..9
    TRACE_OPTION_OUTPUT_COMPRESSTYPE = 2    // trace_option_compresstype_t *
} trace_option_output_t;

typedef enum {
    TRACE_OPTION_COMPRESSTYPE_NONE = 0,
    TRACE_OPTION_COMPRESSTYPE_ZLIB = 1,
    TRACE_OPTION_COMPRESSTYPE_BZ2 = 2,
    TRACE_OPTION_COMPRESSTYPE_LZO = 3,
    TRACE_OPTION_COMPRESSTYPE_LZMA = 4,
    TRACE_OPTION_COMPRESSTYPE_ZSTD = 5,
    TRACE_OPTION_COMPRESSTYPE_LZ4 = 6
} trace_option_compresstype_t;

// Input options (trace_config).
typedef enum {
    TRACE_OPTION_SNAPLEN = 0,   // int *
    TRACE_OPTION_PROMISC = 1,   // int *
    TRACE_OPTION_FILTER = 2,    // const char * BPF expression: live capture filters in the kernel, a
                                // file through trace_apply_filter; trace_get_filtered_packets counts
                                // what a file's filter refused, and an expression that cannot be run
                                // over a packet's link type fails the read
    TRACE_OPTION_META_FREQ = 3,
    TRACE_OPTION_EVENT_REALTIME = 4
} trace_option_t;

// trace_get_server_port's answers.
#define USE_DEST 0
#define USE_SOURCE 1

// Error codes kept in a trace's error record besides errno values.
enum {
    TRACE_ERR_NOERROR = 0,
    TRACE_ERR_BAD_FORMAT = -1,
    TRACE_ERR_NO_INIT = -2,
    TRACE_ERR_NO_INIT_OUT = -3,
    TRACE_ERR_UNSUPPORTED = -5,
    TRACE_ERR_BAD_PACKET = -6,
    TRACE_ERR_OPTION_UNAVAIL = -8,
    TRACE_ERR_BAD_IO = -9,
    TRACE_ERR_TRUNCATED = -10
};

typedef struct plover_err_t {
    int err_num;        // an errno value or a TRACE_ERR_ code
    char problem[256];  // one line, without the URI
} plover_err_t;

typedef struct plover_t plover_t;
typedef struct plover_out_t plover_out_t;
typedef struct plover_packet_t plover_packet_t;
typedef struct plover_format_t plover_format_t;

// ---- wire headers: packed, network byte order ----

typedef struct plover_ether_t {
    uint8_t ether_dhost[6];
    uint8_t ether_shost[6];
    uint16_t ether_type;
} PLOVER_PACKED plover_ether_t;

typedef struct plover_8021q_t {
    uint16_t vlan_tci;      // priority 3 bits, CFI 1, VLAN id 12
    uint16_t vlan_ether_type;
} PLOVER_PACKED plover_8021q_t;

typedef struct plover_ip_t {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint8_t ip_hl : 4;      // header length in 32-bit words
    uint8_t ip_v : 4;
#else
    uint8_t ip_v : 4;
    uint8_t ip_hl : 4;
#endif
    uint8_t ip_tos;
    uint16_t ip_len;        // total length
    uint16_t ip_id;
    uint16_t ip_off;        // flags and fragment offset
    uint8_t ip_ttl;
    uint8_t ip_p;
    uint16_t ip_sum;
    uint32_t ip_src;
    uint32_t ip_dst;
} PLOVER_PACKED plover_ip_t;

typedef struct plover_ip6_t {
    uint32_t flow;          // version 4 bits, traffic class 8, flow label 20
    uint16_t plen;          // payload length
    uint8_t nxt;            // next header
    uint8_t hlim;
    uint8_t ip_src[16];
    uint8_t ip_dst[16];
} PLOVER_PACKED plover_ip6_t;

// Generic IPv6 extension header (hop-by-hop, routing, destination options).
typedef struct plover_ip6_ext_t {
    uint8_t nxt;
    uint8_t len;            // in 8-byte units, not counting the first 8
} PLOVER_PACKED plover_ip6_ext_t;

typedef struct plover_ip6_frag_t {
    uint8_t nxt;
    uint8_t res;
    uint16_t frag_off;
    uint32_t ident;
} PLOVER_PACKED plover_ip6_frag_t;

typedef struct plover_tcp_t {
    uint16_t source;
    uint16_t dest;
    uint32_t seq;
    uint32_t ack_seq;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint8_t ecn_ns : 1;
    uint8_t res1 : 3;
    uint8_t doff : 4;       // data offset in 32-bit words
    uint8_t fin : 1;
    uint8_t syn : 1;
    uint8_t rst : 1;
    uint8_t psh : 1;
    uint8_t ack : 1;
    uint8_t urg : 1;
    uint8_t ece : 1;
    uint8_t cwr : 1;
#else
    uint8_t doff : 4;
    uint8_t res1 : 3;
    uint8_t ecn_ns : 1;
    uint8_t cwr : 1;
    uint8_t ece : 1;
    uint8_t urg : 1;
    uint8_t ack : 1;
    uint8_t psh : 1;
    uint8_t rst : 1;
    uint8_t syn : 1;
    uint8_t fin : 1;
#endif
    uint16_t window;
    uint16_t check;
    uint16_t urg_ptr;
} PLOVER_PACKED plover_tcp_t;

typedef struct plover_udp_t {
    uint16_t source;
    uint16_t dest;
    uint16_t len;
    uint16_t check;
} PLOVER_PACKED plover_udp_t;

typedef struct plover_icmp_t {
    uint8_t type;
    uint8_t code;
    uint16_t checksum;
    union {
        struct {
            uint16_t id;
            uint16_t sequence;
        } PLOVER_PACKED echo;
        uint32_t gateway;
        struct {
            uint16_t unused;
            uint16_t mtu;
        } PLOVER_PACKED frag;
    } un;
} PLOVER_PACKED plover_icmp_t;

typedef struct plover_icmp6_t {
    uint8_t type;
    uint8_t code;
    uint16_t checksum;
    uint32_t data;
} PLOVER_PACKED plover_icmp6_t;

// ---- traces ----

// A handle even on failure: trace_is_err tells, trace_perror says why.
plover_t *trace_create(const char *uri);
// A trace with no input, for trace_construct_packet and formats' tests.
plover_t *trace_create_dead(const char *uri);
int trace_config(plover_t *trace, trace_option_t option, void *value);
// Creates and starts a trace for reading. On failure prints the reason with
// the label "Opening trace file" or "Starting trace" (trace_perror), frees
// the trace and returns null.
plover_t *trace_open_for_reading(const char *uri);
int trace_start(plover_t *trace);      // 0, or -1 on failure
int trace_pause(plover_t *trace);
void trace_destroy(plover_t *trace);
void trace_destroy_dead(plover_t *trace);
bool trace_is_err(plover_t *trace);
// Takes the error out of the trace (the trace is no longer in error).
plover_err_t trace_get_err(plover_t *trace);
// "label: uri: reason" on standard error.
void trace_perror(plover_t *trace, const char *msg, ...) __attribute__((format(printf, 2, 3)));
const char *trace_get_uri(plover_t *trace);
trace_format_t trace_get_format_type(plover_t *trace);
// Bytes consumed of the underlying file so far (for progress), and its size
// when known (-1 otherwise).
int64_t trace_get_bytes_read(plover_t *trace);
int64_t trace_get_file_size(plover_t *trace);
// Decimal digits of a second that the trace's timestamps carry: 6 for
// microsecond captures, 9 for nanosecond ones.
int trace_get_time_precision(plover_t *trace);

// >0: bytes of the record read; 0: end of trace; <0: error (trace_is_err).
int trace_read_packet(plover_t *trace, plover_packet_t *packet);

// Capture statistics: all ones when the input cannot tell.
uint64_t trace_get_received_packets(plover_t *trace);
uint64_t trace_get_filtered_packets(plover_t *trace);
uint64_t trace_get_dropped_packets(plover_t *trace);
uint64_t trace_get_accepted_packets(plover_t *trace);

// One line per format: its name, whether it reads and writes, what it is.
void trace_help(void);

// Live captures stop waiting for packets: from now on a read of one ends the
// trace (returns 0) within a tenth of a second, instead of waiting on. For a
// program's SIGINT or SIGTERM handler: it only sets a flag, so it is safe to
// call from a signal handler. Files read on as before.
void trace_interrupt(void);

// ---- output ----

plover_out_t *trace_create_output(const char *uri);
int trace_config_output(plover_out_t *trace, trace_option_output_t option, void *value);
int trace_start_output(plover_out_t *trace);
// Bytes written, or <0 on failure.
int trace_write_packet(plover_out_t *trace, plover_packet_t *packet);
// Flushes and closes the output: 0, or -1 when the last writes failed (the
// error is in the output for trace_perror_output). A program must close its
// output before it reports success.
int trace_close_output(plover_out_t *trace);
// Releases the output, closing it first if trace_close_output was not called
// (a failure is then printed with the label "Closing output").
void trace_destroy_output(plover_out_t *trace);
bool trace_is_err_output(plover_out_t *trace);
// True when starting the output would truncate the file the trace reads
// (the same file by device and inode, "-" being standard input or output).
bool trace_output_overwrites_input(plover_out_t *out, plover_t *in);
plover_err_t trace_get_err_output(plover_out_t *trace);
void trace_perror_output(plover_out_t *trace, const char *msg, ...) __attribute__((format(printf, 2, 3)));

// ---- packets ----

plover_packet_t *trace_create_packet(void);
plover_packet_t *trace_copy_packet(const plover_packet_t *packet);
void trace_destroy_packet(plover_packet_t *packet);
// Makes packet a copy of the given frame of link type linktype, as if read from
// a trace (the bytes are copied; capture and wire length are len).
void trace_construct_packet(plover_packet_t *packet, plover_linktype_t linktype,
                            const void *data, uint16_t len);
// The same for the first caplen bytes of a frame that was wire_length bytes
// long on the wire and was captured at ts in the given direction: a packet
// handed on from another reader keeps its lengths, time and direction.
void trace_construct_captured_packet(plover_packet_t *packet, plover_linktype_t linktype, const void *data,
                                     uint32_t caplen, uint32_t wire_length, struct timespec ts,
                                     plover_direction_t direction);

plover_linktype_t trace_get_link_type(const plover_packet_t *packet);
plover_direction_t trace_get_direction(const plover_packet_t *packet);
plover_direction_t trace_set_direction(plover_packet_t *packet, plover_direction_t direction);
uint64_t trace_get_erf_timestamp(const plover_packet_t *packet);
struct timeval trace_get_timeval(const plover_packet_t *packet);
struct timespec trace_get_timespec(const plover_packet_t *packet);
double trace_get_seconds(const plover_packet_t *packet);

// Captured bytes of the frame (after the format's framing).
size_t trace_get_capture_length(const plover_packet_t *packet);
// Bytes the frame had on the wire.
size_t trace_get_wire_length(const plover_packet_t *packet);
// Bytes of the format's own record header in front of the frame.
size_t trace_get_framing_length(const plover_packet_t *packet);
// Payload bytes after the transport header as the headers state them (may
// exceed what was captured); 0 without a transport header.
size_t trace_get_payload_length(const plover_packet_t *packet);
// The frame bytes, the link type and the captured length.
void *trace_get_packet_buffer(const plover_packet_t *packet, plover_linktype_t *linktype,
                              uint32_t *remaining);

// ---- decoders ----
// Each returns a pointer to the header asked for, or null, and the bytes
// captured from it on through remaining (when given). The packet-level ones
// cache their answers until the next read.

void *trace_get_layer2(const plover_packet_t *packet, plover_linktype_t *linktype,
                       uint32_t *remaining);
// What follows a layer-2 header of the given link type: ethertype gets the
// EtherType (host order) of what follows; remaining is decreased. Stacked
// VLAN tags and MPLS labels are not stepped over here (see trace_get_layer3).
void *trace_get_payload_from_layer2(void *link, plover_linktype_t linktype,
                                    uint16_t *ethertype, uint32_t *remaining);
// The network-layer header after every link header, VLAN tag, MPLS label and
// PPPoE session header; ethertype (host order) says what it is.
void *trace_get_layer3(const plover_packet_t *packet, uint16_t *ethertype, uint32_t *remaining);
// Transport header after IPv4 (first fragment only) or IPv6 and its
// extension headers; proto gets the IP protocol number.
void *trace_get_transport(const plover_packet_t *packet, uint8_t *proto, uint32_t *remaining);

plover_ip_t *trace_get_ip(plover_packet_t *packet);
plover_ip6_t *trace_get_ip6(plover_packet_t *packet);
plover_tcp_t *trace_get_tcp(plover_packet_t *packet);
plover_udp_t *trace_get_udp(plover_packet_t *packet);
plover_icmp_t *trace_get_icmp(plover_packet_t *packet);
plover_icmp6_t *trace_get_icmp6(plover_packet_t *packet);

// Past an IPv4 header (null for a later fragment or a truncated header).
void *trace_get_payload_from_ip(plover_ip_t *ip, uint8_t *proto, uint32_t *remaining);
// Past an IPv6 header and its extension headers.
void *trace_get_payload_from_ip6(plover_ip6_t *ip, uint8_t *proto, uint32_t *remaining);
void *trace_get_payload_from_tcp(plover_tcp_t *tcp, uint32_t *remaining);
void *trace_get_payload_from_udp(plover_udp_t *udp, uint32_t *remaining);
void *trace_get_payload_from_icmp(plover_icmp_t *icmp, uint32_t *remaining);
void *trace_get_payload_from_icmp6(plover_icmp6_t *icmp, uint32_t *remaining);

// Headers that follow a given IPv4 header, null unless present.
plover_tcp_t *trace_get_tcp_from_ip(plover_ip_t *ip, uint32_t *remaining);
plover_udp_t *trace_get_udp_from_ip(plover_ip_t *ip, uint32_t *remaining);
plover_icmp_t *trace_get_icmp_from_ip(plover_ip_t *ip, uint32_t *remaining);

// Host order; 0 without TCP or UDP.
uint16_t trace_get_source_port(const plover_packet_t *packet);
uint16_t trace_get_destination_port(const plover_packet_t *packet);
// USE_SOURCE when the source port is the server's port, else USE_DEST.
int8_t trace_get_server_port(uint8_t protocol, uint16_t source, uint16_t dest);

// TCP options: *ptr points into the option area with *len bytes left. Yields
// one option per call, advancing both; false when none is left or the next one
// does not fit.
bool trace_get_next_option(unsigned char **ptr, int *len, unsigned char *type,
                           unsigned char *optlen, unsigned char **data);

// Capture meta-data headers in front of the frame (cooked capture, Prism,
// radiotap) and VXLAN.
void *trace_get_packet_meta(const plover_packet_t *packet, plover_linktype_t *linktype,
                            uint32_t *remaining);
void *trace_get_payload_from_meta(const void *meta, plover_linktype_t *linktype,
                                  uint32_t *remaining);
uint8_t *trace_get_vxlan_from_udp(plover_udp_t *udp, uint32_t *remaining);
uint8_t *trace_get_payload_from_vxlan(uint8_t *vxlan, uint32_t *remaining);

// ---- filters ----
// A BPF expression (libpcap's syntax) over packets of any trace, compiled
// once for each link type it meets. The trace option TRACE_OPTION_FILTER and
// the programs that filter what they read all run it, so an expression means
// the same wherever it is given.
typedef struct plover_filter plover_filter_t;

// Null only for a null expression or when memory runs out; the expression is
// compiled when first used.
plover_filter_t *trace_create_filter(const char *expression);
void trace_destroy_filter(plover_filter_t *filter);
const char *trace_get_filter_expression(const plover_filter_t *filter);
// Compiles for Ethernet, so that a wrong expression is told before any
// packet is read: 0, or -1 with libpcap's reason in trace_get_filter_error.
int trace_check_filter(plover_filter_t *filter);
// 1 when the packet matches, 0 when not; -1 when the expression cannot be run
// over the packet's link type (none that libpcap knows, or the expression
// means nothing there), the reason in trace_get_filter_error.
int trace_apply_filter(plover_filter_t *filter, const plover_packet_t *packet);
// The reason of the last failure ("" before any).
const char *trace_get_filter_error(const plover_filter_t *filter);

// Link-type conversions.
plover_linktype_t arphrd_type_to_plover(unsigned int arphrd);
unsigned int plover_to_arphrd_type(plover_linktype_t linktype);
plover_linktype_t pcap_linktype_to_plover(unsigned int dlt);
int plover_to_pcap_linktype(plover_linktype_t linktype);   // -1 when none
// 1 when the number is one of the link types above (a number read from a
// file or cast by a caller may be none of them), else 0.
int trace_link_type_is_known(int linktype);
int plover_to_erf_type(plover_linktype_t linktype);        // -1 when none
plover_linktype_t erf_type_to_plover(unsigned int erf_type);

// ---- byte ranges of one trace, read apart ----
// A pcap or pcapng file is cut into byte ranges that readers take one each.
// The reader of a range starts at the first record boundary at or after its
// start (found by a chain of plausible record headers, or pcapng blocks whose
// two lengths agree) and reads every record that begins before its end; the
// file's header, and for pcapng the section's interface blocks, come from the
// file's start. A zstd file of several frames and a BGZF file are cut at
// frame boundaries of their decompressed stream; any other trace is one range.
// A search can sync falsely inside a payload, so the reports say where each
// range began and ended, and trace_ranges_next_reread says which range must
// be read again from an offset the range before it proved: once it says none,
// the ranges' packets, in order, are exactly those of one plain read.

// The default split size: 256 MiB.
#define TRACE_DEFAULT_SPLIT_SIZE ((int64_t)256 << 20)

typedef struct trace_range_t {
    int64_t start;              // [start, end) of the (decompressed) stream
    int64_t end;                // INT64_MAX for the last range
    int64_t compressed_offset;  // where its reader opens the file (a frame, or start for a plain file)
    int64_t frame_start;        // the stream offset of compressed_offset
} trace_range_t;

// Plans the ranges of a trace for split_size bytes each (0 for the default):
// their count (the array, in *ranges, is the caller's to free), -1 when the
// trace cannot be opened (errno tells).
int64_t trace_plan_ranges(const char *uri, int64_t split_size, trace_range_t **ranges);

typedef struct trace_range_report_t {
    int64_t first;          // offset of its first record (where it synced when it read none)
    int64_t end;            // end of its last record (first when it read none)
    uint64_t packets;
    bool proven;            // it began at an offset proven a record boundary, not found by a search
    bool walked;            // pcapng: the interfaces at its start were walked from the file's start
    bool met_section;       // pcapng: it met a section header or interface block
    bool failed;            // a read failed (trace_range_perror says why)
} trace_range_report_t;

typedef struct plover_range_t plover_range_t;

// Opens a trace for one range. from < 0: sync by search (or at the first
// record when the range begins before it); from >= 0: begin exactly there, a
// boundary the range before proved. walk (pcapng): take the sections and
// interfaces from the file's start up to the range's first block, walking the
// block lengths, instead of those at the file's start alone. Never null but
// for lack of memory; trace_range_is_err tells.
plover_range_t *trace_range_open(const char *uri, const trace_range_t *range, int64_t from, bool walk);
// >0 a packet read, 0 the range ended, <0 an error (the report says failed).
int trace_range_read_packet(plover_range_t *r, plover_packet_t *packet);
// The stream offset of the record last read.
int64_t trace_range_packet_offset(const plover_range_t *r);
const trace_range_report_t *trace_range_get_report(const plover_range_t *r);
bool trace_range_is_err(plover_range_t *r);
void trace_range_perror(plover_range_t *r, const char *msg);
// The trace under the range (its precision, its URI); owned by the range.
plover_t *trace_range_get_trace(plover_range_t *r);
void trace_range_close(plover_range_t *r);

typedef struct trace_range_reread_t {
    size_t index;           // the range to read again
    int64_t from;           // from this offset (trace_range_open's from)
    bool walk;              // with the sections and interfaces walked
} trace_range_reread_t;

// The exactness rule. A range is right when it began at a proven offset, or
// when the range before it is right and it began where that one ended;
// after a range that met a section or interface block, only ranges read with
// the walk are. Fills *what with the first range that is not right and
// returns true; false when every range is right. A range that failed and is
// right is an error of the trace; one that is not right is read again.
bool trace_ranges_next_reread(const trace_range_report_t *reports, size_t n, trace_range_reread_t *what);

// Where a packet of a split read is: its file (in the order given), its range
// in the file and its index in the range.
typedef struct trace_place_t {
    uint32_t file;
    uint32_t range;
    uint64_t index;
} trace_place_t;

// Reads the ranges of one trace one after another, as a program that runs
// them would, calling fn for each packet with its place (file is given) and
// stopping when fn returns false. Each range is checked as soon as it has
// synced, against where the range before it ended, and opened again from
// there when the rule says so: the packets come exactly as in one plain read.
// 0 at the end (or when fn stopped it), -1 when a read failed (printed with
// the label "Reading packets", as trace_perror prints).
int trace_read_ranges(const char *uri, int64_t split_size, uint32_t file,
                      bool (*fn)(plover_packet_t *packet, const trace_place_t *place, void *user), void *user);

// ---- anomaly counters ----
// Decoders count what they could not decode, by name, so a tool can say where
// packets went. Counters are process-wide and start at 0.
typedef enum {
    PLOVER_ANOMALY_TRUNCATED_LINK,      // link header cut short
    PLOVER_ANOMALY_TRUNCATED_VLAN,
    PLOVER_ANOMALY_TRUNCATED_MPLS,
    PLOVER_ANOMALY_TRUNCATED_PPPOE,
    PLOVER_ANOMALY_TRUNCATED_META,      // cooked, radiotap, Prism, pflog
    PLOVER_ANOMALY_TRUNCATED_IP,
    PLOVER_ANOMALY_BAD_IP_HEADER_LENGTH,
    PLOVER_ANOMALY_TRUNCATED_IP6_EXT,
    PLOVER_ANOMALY_TRUNCATED_TRANSPORT,
    PLOVER_ANOMALY_BAD_TCP_DATA_OFFSET,
    PLOVER_ANOMALY_BAD_IP_VERSION,      // version nibble not the one the link layer named
    PLOVER_ANOMALY_COUNT
} plover_anomaly_t;

uint64_t plover_get_anomaly(plover_anomaly_t which);
const char *plover_anomaly_name(plover_anomaly_t which);
void plover_reset_anomalies(void);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif

/* ravelin_flows: the application protocol of every flow of a stream of
 * packets, through one handle. The caller reads packets (with plover) and
 * feeds them in; the handle decides each packet's direction, groups the
 * packets into flows (tessel), folds them into each flow's observation record
 * (ravelin) and, when a flow ends, names it and hands it back through a
 * callback as a plain record holding everything bastion prints of a flow.
 *
 * The flow manager and the identification library keep their state per
 * process, so ONE handle at a time per process: rvl_flows_create fails with a
 * message while another handle lives. One thread drives a handle; the
 * callback runs in that thread, inside rvl_flows_packet, rvl_flows_advance or
 * rvl_flows_finish, and must not throw (from C++). From inside the callback
 * the calls that would change the handle (rvl_flows_packet, _advance,
 * _finish, _stop, _set_index, _set_input, _destroy) are refused with -1 and the reason in
 * rvl_flows_error; rvl_flows_record_text and the calls that only read are
 * answered.
 *
 * A NULL handle is refused by every call (-1, NULL, or as said below) but
 * rvl_flows_destroy, which ignores it.
 *
 * Usable from C and C++. Errors come back as one line of text, never printed.
 */
#ifndef RAVELIN_FLOWS_H
#define RAVELIN_FLOWS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "plover.h"
#include "ravelin_flows_version.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rvl_flows rvl_flows_t;

/* ---- options ---- */

typedef struct rvl_flows_options {
    /* Local networks ("10.0.0.0/8", "2001:db8::/32", or one address): a
     * packet from one of them is outbound, a packet to one of them inbound.
     * Without any, the trace's recorded direction decides, else the server
     * port (bastion's -l). */
    const char *const *local;
    size_t local_count;
    /* The flow manager's options (bastion's options of the same names). */
    bool anystart;           /* any TCP packet may start a flow */
    bool timewait;           /* closed TCP flows wait out TIME_WAIT (implied by anystart) */
    bool no_timewait;        /* ... unless this is set */
    bool short_udp;          /* short UDP timeouts */
    bool vlan;               /* the VLAN tag is part of a flow's key */
    bool ignore_rfc1918;     /* leave out IPv4 packets to or from private addresses */
    bool no_ipv4;            /* leave out IPv4 packets */
    bool no_ipv6;            /* leave out IPv6 packets */
    bool ignore_icmp_errors; /* ICMP errors do not end the flows they quote */
    /* A BPF expression (libpcap's syntax): packets it refuses are counted and
     * go no further. NULL or "" for none. */
    const char *filter;
    /* Fill priority and also_matched of every record (costs a second walk of
     * the modules per flow). */
    bool explain;
    /* Leave the text fields of every record (client_ip, server_ip,
     * transport_name, community_id) empty until the callback asks for them
     * with rvl_flows_record_text: a caller that prints few of its flows does
     * not pay for the address texts and the SHA-1 of the others. */
    bool defer_text;
} rvl_flows_options_t;

/* Every option off, no local network, no filter. */
void rvl_flows_options_init(rvl_flows_options_t *options);
/* Whether a local network parses as rvl_flows_create reads it, so that a
 * caller can refuse it where it reads its own options. */
bool rvl_flows_local_valid(const char *network);

/* ---- records ---- */

/* The index of a flow that left the table in rvl_flows_finish. */
#define RVL_FLOWS_AT_FINISH UINT64_MAX
/* The most modules also_matched may list. */
#define RVL_FLOWS_MAX_ALSO 64

/* An ended flow. The client is the side that sent the flow's first packet.
 * Everything a record points to lives until the callback returns; copy what
 * you keep. */
typedef struct rvl_flows_record {
    const char *protocol;       /* the naming module's name ("HTTP", "Unknown_TCP", ...) */
    const char *category;       /* its category ("Web", ...) */
    uint8_t transport;          /* IP protocol number */
    uint8_t ip_version;         /* 4 or 6 */
    char client_ip[46];
    uint16_t client_port;       /* 0 for a transport without ports */
    char server_ip[46];
    uint16_t server_port;
    struct timespec first_seen;
    struct timespec last_seen;  /* the latest time of the flow, also when the clock went back */
    uint64_t client_packets, server_packets;
    uint64_t client_bytes, server_bytes;       /* wire lengths */
    uint32_t client_observed, server_observed; /* payload bytes counted (capped) */
    uint32_t client_payload, server_payload;   /* first four payload bytes, in wire order */
    uint32_t client_payload_len, server_payload_len;
    struct timespec duration;   /* last_seen - first_seen, never below zero */
    char transport_name[12];    /* "tcp", "udp", "ipv6-icmp", ... or the number */
    char community_id[32];      /* "1:" and a base64 SHA-1; "" if libcrypto failed */
    /* With the explain option: the naming module's priority (255 for a flow
     * no module named) and every other module that accepts the record, in
     * walk order. Otherwise 255, 0 and NULL. */
    unsigned priority;
    size_t also_matched_count;
    const char *const *also_matched;
    /* Where the flow comes among the flows of several handles that shared out
     * one trace (bastion -j): it left the table at packet ended_at (the
     * handle's index, see rvl_flows_set_index; RVL_FLOWS_AT_FINISH when
     * rvl_flows_finish ended it); flows that left at the same packet come in
     * the order of rank (its expiry list when last refreshed, tessel's
     * tsl_expiry_list_order), then of refresh (the index of the packet that
     * last refreshed it). */
    uint64_t ended_at;
    uint64_t rank;
    uint64_t refresh;
    /* How the flow ended, in the flow manager's terms: "fin" (both sides
     * sent a FIN), "reset", "icmp_error" (an ICMP error ended it), "idle"
     * (its time ran out), "end_of_input" (still open when rvl_flows_finish
     * drained the table) or "stopped" (still open when rvl_flows_stop did). */
    const char *end_reason;
    /* Every TCP flag seen in each direction, or-ed (the header's byte 13:
     * FIN 0x01 ... CWR 0x80); 0 for other transports. */
    uint8_t client_tcp_flags, server_tcp_flags;
    uint16_t vlan;              /* the outermost VLAN id of the first packet, 0 for none */
    uint32_t input;             /* the input of the first packet (rvl_flows_set_input) */
    /* IP-layer bytes (the IPv4 total length, the IPv6 payload length and its
     * fixed header: no link header or padding), and every payload byte
     * above the transport header (client_observed counts them too, but
     * stops at the cap the rules need). */
    uint64_t client_ip_bytes, server_ip_bytes;
    uint64_t client_payload_bytes, server_payload_bytes;
    /* The index of the packet that began the flow (rvl_flows_index): unique
     * among the flows of one run, and rising in the order they began. */
    uint64_t flow_index;
} rvl_flows_record_t;

/* ---- the record's fields ---- */

/* The fields of a record, in the order bastion prints them, each with its
 * name, its kind and its text in each of bastion's formats. A writer loops
 * over the table: a field added to it is printed everywhere. */

typedef enum rvl_flows_kind {
    RVL_FLOWS_KIND_STRING,    /* text: quoted in JSON, and in CSV where it must be */
    RVL_FLOWS_KIND_NUMBER,    /* a decimal integer */
    RVL_FLOWS_KIND_TIME,      /* a moment: epoch seconds, or ISO 8601 text (iso_time) */
    RVL_FLOWS_KIND_DURATION,  /* seconds, as a time's epoch form */
    RVL_FLOWS_KIND_HEX_WORD,  /* "0x" and four bytes in wire order */
    RVL_FLOWS_KIND_LIST,      /* names: joined by '|' in text and CSV, a JSON array of strings */
    RVL_FLOWS_KIND_TCP_FLAGS  /* text and CSV: "CEUAPRSF" with '.' for a flag not seen ("" for a
                                 flow that is not TCP); JSON: the flags' byte as a number */
} rvl_flows_kind_t;

typedef enum rvl_flows_format {
    RVL_FLOWS_FORMAT_TEXT,    /* the value as it is (bastion's tab-separated lines) */
    RVL_FLOWS_FORMAT_CSV,     /* quoted as RFC 4180 asks where it holds , " CR or LF */
    RVL_FLOWS_FORMAT_JSON     /* a JSON value (without the field's name) */
} rvl_flows_format_t;

typedef struct rvl_flows_text_options {
    rvl_flows_format_t format;
    int digits;               /* of times and durations: 6, or 9 (see rvl_flows_format_time), or
                                 RVL_FLOWS_DIGITS_NS */
    bool iso_time;            /* times (not durations) as rvl_flows_format_time_iso writes them */
} rvl_flows_text_options_t;
/* digits of this value: times and durations as whole nanoseconds, as
 * rvl_flows_format_time_ns writes them (also over iso_time). */
#define RVL_FLOWS_DIGITS_NS (-1)

typedef struct rvl_flows_field {
    const char *name;         /* "protocol", ... as bastion's header and JSON keys have it */
    rvl_flows_kind_t kind;
    bool explain;             /* filled only with the explain option, and printed only then */
} rvl_flows_field_t;

/* The fields, from 0 to rvl_flows_field_count() - 1; NULL beyond. */
size_t rvl_flows_field_count(void);
const rvl_flows_field_t *rvl_flows_field(size_t i);
/* The field of that name, NULL for none. */
const rvl_flows_field_t *rvl_flows_field_named(const char *name);
/* The text of a field of a record in a format, as bastion prints it, with its
 * terminating zero into buf, at most size bytes of it. Returns the length of
 * the whole text (without the zero), as snprintf does: a return of size or
 * more means it was cut; 0 for a NULL field, record or options. A record
 * of a handle made with defer_text has its text fields only once
 * rvl_flows_record_text filled them. */
size_t rvl_flows_field_text(const rvl_flows_field_t *field, const rvl_flows_record_t *record,
                            const rvl_flows_text_options_t *options, char *buf, size_t size);

/* The first fields of the table, as the first version had them: the
 * RVL_FLOWS_FIELD_COUNT from "protocol" to "community_id", then the
 * RVL_FLOWS_EXPLAIN_FIELD_COUNT of the explain option, "priority" and
 * "also_matched". Fields added since come after them. rvl_flows_field_name(i)
 * is rvl_flows_field(i)->name, NULL beyond the table. */
#define RVL_FLOWS_FIELD_COUNT 22
#define RVL_FLOWS_EXPLAIN_FIELD_COUNT 2
const char *rvl_flows_field_name(size_t i);

typedef void (*rvl_flows_callback_t)(const rvl_flows_record_t *record, void *user);

/* ---- the handle ---- */

/* A handle, or NULL with a one-line reason in error (at most error_size
 * bytes with its terminating zero; error may be NULL): a local network that
 * does not parse (or local NULL with a local_count), a filter libpcap will not compile, another handle alive in
 * this process, the library failing to start. options may be NULL for the
 * defaults. */
rvl_flows_t *rvl_flows_create(const rvl_flows_options_t *options, rvl_flows_callback_t callback, void *user,
                              char *error, size_t error_size);
/* Frees the handle and every flow still open, without reporting them (call
 * rvl_flows_finish first to have them), and puts the flow manager and the
 * identification library back as at program start. NULL is ignored (0).
 * Returns 0, or -1 from inside the callback, where the handle lives on. */
int rvl_flows_destroy(rvl_flows_t *flows);

/* Feeds one packet. Every flow whose time has run out by the packet's time is
 * reported first, so a late packet of such a flow starts a new flow (or
 * belongs to none) as it would with other traffic in between; then the
 * packet's flow goes on, and is reported at once if the packet ended it (a
 * reset, the last FIN). Returns 1 when the packet went into a
 * flow, 0 when it belongs to none (counted by reason) or the filter refused
 * it, -1 when the filter cannot be run over the packet's link type (the
 * reason in rvl_flows_error; the packet is counted as read and goes no
 * further) or memory ran out. Advances the index by one, but for a packet the filter
 * refuses. Also -1, with
 * nothing counted or changed, for a NULL handle or packet and from inside
 * the callback. A packet's nanoseconds of a second or more (a damaged
 * record) are carried into its seconds. */
int rvl_flows_packet(rvl_flows_t *flows, plover_packet_t *packet);

/* Several packets, exactly as rvl_flows_packet on each in turn (the flows
 * reported, their order and every count are the same), but faster with many
 * flows open: the packets' table slots and flow records are fetched into the
 * cache together before any of them is handled. The packets must all stay
 * valid for the call (plover's reading reuses a packet's buffer at the next
 * read: read each into a packet of its own). Sets *fed (may be NULL) to the
 * count of packets handled; returns 0 when all n were, -1 when packet *fed
 * made rvl_flows_packet fail (the reason in rvl_flows_error; the packets after
 * it are not handled), also for a NULL handle and from inside the
 * callback. */
int rvl_flows_packets(rvl_flows_t *flows, plover_packet_t *const *packets, size_t n, size_t *fed);
/* Moves the trace's clock on to ts without a packet, reporting the flows
 * that are over by then (a process that owns only some of a trace's flows
 * learns the time of the others' packets). Advances the index by one.
 * Returns 0, or -1 (nothing done) for NULL and inside the callback. */
int rvl_flows_advance(rvl_flows_t *flows, struct timespec ts);
/* Ends every open flow, reporting each with ended_at RVL_FLOWS_AT_FINISH.
 * The handle may be fed again afterwards. Returns 0, or -1 as above. */
int rvl_flows_finish(rvl_flows_t *flows);
/* As rvl_flows_finish, for a reading that was stopped before the end of its
 * input: the open flows end with end_reason "stopped". */
int rvl_flows_stop(rvl_flows_t *flows);
/* The input (a caller's number for the trace being read, 0 at first) that
 * the flows begun from now on record. Returns 0, or -1 as rvl_flows_advance. */
int rvl_flows_set_input(rvl_flows_t *flows, uint32_t input);

/* Inside the callback of a handle made with defer_text: fills the text
 * fields of the record in hand and returns it (the record the callback was
 * given). Without defer_text the record is returned as it is; outside the
 * callback, NULL. The one call the callback may make into its handle. */
const rvl_flows_record_t *rvl_flows_record_text(rvl_flows_t *flows);

/* The index the next packet or clock call will have (0 at first; UINT64_MAX
 * for NULL). Setting it returns 0, or -1 as rvl_flows_advance. */
uint64_t rvl_flows_index(const rvl_flows_t *flows);
int rvl_flows_set_index(rvl_flows_t *flows, uint64_t next);

/* The last error of the handle ("" for none); for NULL a text that says so. */
const char *rvl_flows_error(const rvl_flows_t *flows);

/* ---- counts ---- */

/* Why a packet belongs to no flow. */
typedef enum {
    RVL_FLOWS_NOT_IP,             /* "not IPv4 or IPv6" */
    RVL_FLOWS_DISABLED_VERSION,   /* "IP version disabled" */
    RVL_FLOWS_PRIVATE,            /* "private address (--ignore-rfc1918)" */
    RVL_FLOWS_NO_PORTS,           /* "TCP or UDP without ports" */
    RVL_FLOWS_TCP_NO_START,       /* "TCP packet that may not start a flow" */
    RVL_FLOWS_TCP_AFTER_CLOSE,    /* "TCP packet after its connection closed" (closed in the last 240 s) */
    RVL_FLOWS_ICMP_ERROR,         /* "ICMP error or time-exceeded message" */
    RVL_FLOWS_TRUNCATED,          /* "truncated header" */
    RVL_FLOWS_UNMATCHED_COUNT
} rvl_flows_unmatched_t;

/* Nanoseconds since the epoch (signed), as --time ns prints a time; buf
 * holds 24. Errors as rvl_flows_format_time. */
char *rvl_flows_format_time_ns(char *buf, size_t size, struct timespec ts);

/* The reason as bastion's summary prints it, and as its summary file's key
 * ("not_ip", ...); NULL out of range. */
const char *rvl_flows_unmatched_text(rvl_flows_unmatched_t reason);
const char *rvl_flows_unmatched_key(rvl_flows_unmatched_t reason);

typedef struct rvl_flows_counts {
    uint64_t packets_read;       /* every packet fed, refused ones included */
    uint64_t packets_in_flows;
    uint64_t refused;            /* refused by the filter */
    uint64_t unmatched[RVL_FLOWS_UNMATCHED_COUNT];
    uint64_t flows_reported;     /* records handed to the callback */
    uint64_t flows_open;         /* flows in the table now */
} rvl_flows_counts_t;

/* 0, or -1 for a NULL counts or handle (counts then all zero). */
int rvl_flows_get_counts(const rvl_flows_t *flows, rvl_flows_counts_t *counts);

/* ---- sharing the flows among processes ---- */

/* What of a packet goes to which of several processes that share out the
 * flows of a trace, each with its own handle (bastion -j, a cluster map). */
typedef struct rvl_flows_share {
    const uint8_t *frame;         /* the packet's bytes (trace_get_packet_buffer); NULL: none */
    plover_linktype_t linktype;
    uint32_t caplen;              /* the bytes captured of it (0 without a frame) */
    /* How many of the first bytes of the frame a handle reads of the
     * packet: of a TCP or UDP packet its headers (a TCP header never shorter
     * than its fixed part) and four bytes of payload, of anything else the
     * whole frame (an ICMP message quotes the packet it speaks of). */
    uint32_t need;
    /* Which of the processes owns the packet's flow, read as a handle reads
     * it: both directions of a flow, and the ICMP errors and time-exceeded
     * messages that quote it, have the same owner; 0 for one part. */
    unsigned owner;
} rvl_flows_share_t;
rvl_flows_share_t rvl_flows_packet_share(plover_packet_t *packet, unsigned parts);

/* ---- modules ---- */

typedef struct rvl_flows_module {
    const char *transport;   /* "tcp" or "udp" */
    unsigned priority;       /* lower is tried earlier */
    int protocol;            /* ravelin's rvl_protocol_t */
    const char *name;
    const char *category;
} rvl_flows_module_t;

/* Calls callback for every protocol module, TCP then UDP, each in walk order
 * (bastion --list). Works with or without a live handle. Returns the number
 * of modules, or -1 when the library could not start. */
int rvl_flows_foreach_module(void (*callback)(const rvl_flows_module_t *module, void *user), void *user);

/* ---- formatting, as bastion prints ---- */

/* Epoch seconds with 6 digits (digits below 9) or 9; a time before 1970 as
 * its signed value ("-4.999998"). Writes at most size bytes; returns buf.
 * A time it cannot write (tv_nsec outside 0 to 999999999, or tv_sec the
 * least time_t with tv_nsec 0) leaves "" in buf and returns NULL, as does a
 * NULL buf or a size of 0. */
char *rvl_flows_format_time(char *buf, size_t size, struct timespec ts, int digits);
/* ISO 8601 UTC: "2026-12-18T22:51:37.123456Z" (9 digits likewise); a year
 * gmtime can not give falls back to the epoch form. Errors as above. */
char *rvl_flows_format_time_iso(char *buf, size_t size, struct timespec ts, int digits);
/* "0x" and the four bytes of a payload word in wire order; buf holds 11. */
char *rvl_flows_format_payload(char *buf, uint32_t word);
/* The IANA keyword in lower case for icmp, igmp, tcp, udp, gre, esp, ah,
 * ipv6-icmp and sctp, else the number; buf holds 12. */
char *rvl_flows_transport_name(char *buf, uint8_t proto);
/* The Community ID (version 1, seed 0) of a flow between client and server
 * (4 or 16 bytes in network order, by ip_version). port_a and port_b: the
 * client and server ports for TCP and UDP, the ports of the flow's first
 * packet for SCTP, the type and code of the flow's first message for ICMP and
 * ICMPv6; ignored for other transports. buf holds 32. Returns buf, "" when
 * libcrypto failed. */
char *rvl_flows_community_id(char *buf, int ip_version, const uint8_t *client, const uint8_t *server, uint8_t proto,
                             uint16_t port_a, uint16_t port_b);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#endif

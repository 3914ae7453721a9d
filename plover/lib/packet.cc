// Packets: the one reused record a reader fills, and the generic accessors
// that answer from what the format cached at read time or from its operations.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plover_int.h"

namespace {

// Creates, copies, refills and frees packets, and answers for their lengths, link type, direction
// and time. A getter prefers the value cached in the packet, then asks the operation of the
// packet's format if there is one, and last falls back to a default. A negative length,
// TRACE_TYPE_UNKNOWN, PLOVER_DIRECTION_ASK or a false has_timespec marks a value as not cached.
// The getters do not store what the format answers, so an uncached value is asked for again on the
// next call.
const plover_format_t *format_of(const plover_packet_t *packet) {
    return packet->format;
}

// An ERF timestamp is 32.32 fixed point: whole seconds in the high half, a binary fraction in the
// low half. A fraction of 0x80000000 gives 500000000 ns.
struct timespec erf_to_timespec(uint64_t erfts) {
    struct timespec ts;
    ts.tv_sec = (time_t)(erfts >> 32);
    // round to the nearest nanosecond so that a timespec -> ERF -> timespec trip is exact
    uint64_t frac = erfts & 0xffffffffULL;
    uint64_t ns = (frac * 1000000000ULL + 0x80000000ULL) >> 32;
    // Rounding can reach a full second: fraction 0xffffffff comes out as 1000000000 ns, which must
    // carry to keep tv_nsec in range.
    if (ns >= 1000000000ULL) {
        ts.tv_sec += 1;
        ns -= 1000000000ULL;
    }
    ts.tv_nsec = (long)ns;
    return ts;
}

uint64_t timespec_to_erf(struct timespec ts) {
    // Expects tv_nsec in 0..999999999, which keeps the fraction within 32 bits. For 1 ns the
    // division gives 4, which converts back to 0 when truncated, so it is raised to 5, which gives
    // 1 again.
    uint64_t frac = (((uint64_t)ts.tv_nsec) << 32) / 1000000000ULL;
    // rounding up keeps the nanoseconds when they are converted back
    if ((((frac * 1000000000ULL) >> 32)) < (uint64_t)ts.tv_nsec) frac++;
    return ((uint64_t)ts.tv_sec << 32) + frac;
}

}  // namespace

extern "C" {

plover_packet_t *trace_create_packet(void) {
    plover_packet_t *packet = (plover_packet_t *)calloc(1, sizeof(plover_packet_t));
    if (!packet) {
        errno = ENOMEM;
        return nullptr;
    }
    packet->buf_control = TRACE_CTRL_PACKET;
    packet->type = TRACE_RT_DATA_SIMPLE;
    // The zeros from calloc would pass for cached answers, since a length of 0 counts as known.
    trace_clear_cache(packet);
    return packet;
}

void trace_destroy_packet(plover_packet_t *packet) {
    if (!packet) return;
    const plover_format_t *format = format_of(packet);
    // The format's hook runs while the buffer and fields still exist; buf_control is read only
    // after it.
    if (format && format->fin_packet) format->fin_packet(packet);
    if (packet->buf_control == TRACE_CTRL_PACKET) free(packet->buffer);
    free(packet);
}

// The copy owns one block holding framing and frame, and its lengths and time are resolved now
// instead of being asked of the format later. The trace and format pointers are shared with the
// source, so destroying the copy also runs that format's fin_packet on it.
plover_packet_t *trace_copy_packet(const plover_packet_t *packet) {
    plover_packet_t *copy = trace_create_packet();
    if (!copy) return nullptr;
    size_t framing = trace_get_framing_length(packet);
    size_t cap = trace_get_capture_length(packet);
    size_t size = framing + cap;
    // At least one byte is requested, so a null result can only mean failure, even for an empty
    // packet.
    copy->buffer = malloc(size ? size : 1);
    if (!copy->buffer) {
        // A plain free is enough here: the copy has no buffer and no format yet.
        free(copy);
        errno = ENOMEM;
        return nullptr;
    }
    copy->buffer_size = size;
    // the framing is kept only when it sits right in front of the frame
    const char *start = (const char *)packet->payload - framing;
    // With 16 bytes of framing, a header 16 bytes before the payload lets one memcpy take both. If
    // the header lies elsewhere, the framing is zeroed, but its length is kept so that the payload
    // offset still agrees with framing_length.
    if (packet->header == start || framing == 0) {
        memcpy(copy->buffer, start, size);
    } else {
        memset(copy->buffer, 0, framing);
        memcpy((char *)copy->buffer + framing, packet->payload, cap);
    }
    copy->header = copy->buffer;
    copy->payload = (char *)copy->buffer + framing;
    copy->trace = packet->trace;
    copy->format = packet->format;
    copy->ts_nanosecond = packet->ts_nanosecond;
    copy->pcap_dlt = packet->pcap_dlt;
    copy->has_record_time = packet->has_record_time;
    copy->record_sec = packet->record_sec;
    copy->record_frac = packet->record_frac;
    copy->type = packet->type;
    copy->buf_control = TRACE_CTRL_PACKET;
    copy->capture_length = (int64_t)cap;
    copy->wire_length = (int64_t)trace_get_wire_length(packet);
    copy->framing_length = (int64_t)framing;
    copy->link_type = trace_get_link_type(packet);
    copy->direction = trace_get_direction(packet);
    copy->ts = trace_get_timespec(packet);
    // From here on ts is the copy's time, so its ERF timestamp is computed from these nanoseconds
    // and not asked of the format.
    copy->has_timespec = true;
    return copy;
}

void trace_construct_packet(plover_packet_t *packet, plover_linktype_t linktype,
                            const void *data, uint16_t len) {
    // The zero time counts as known, because the called function sets has_timespec.
    trace_construct_captured_packet(packet, linktype, data, len, len, {0, 0}, TRACE_DIR_UNKNOWN);
}

// The data must not point into the packet's own buffer, which may be freed or replaced before the
// bytes are copied.
void trace_construct_captured_packet(plover_packet_t *packet, plover_linktype_t linktype, const void *data,
                                     uint32_t len, uint32_t wire_length, struct timespec ts,
                                     plover_direction_t direction) {
    const plover_format_t *format = format_of(packet);
    // The previous format must let go of the packet before its buffer is replaced and the format
    // pointer is cleared.
    if (format && format->fin_packet) format->fin_packet(packet);
    // A buffer the packet owns is reused when large enough, and buffer_size keeps its real
    // capacity: after a 1500-byte frame, a 60-byte one needs no allocation. An external buffer
    // belongs to the reader, so it is neither written nor freed, just replaced.
    if (packet->buf_control != TRACE_CTRL_PACKET || packet->buffer_size < (size_t)len || !packet->buffer) {
        if (packet->buf_control == TRACE_CTRL_PACKET) free(packet->buffer);
        packet->buffer = malloc(len ? len : 1);
        packet->buffer_size = packet->buffer ? len : 0;
        packet->buf_control = TRACE_CTRL_PACKET;
    }
    trace_clear_cache(packet);
    packet->trace = nullptr;
    // Without a format the getters cannot ask the earlier reader about bytes it did not produce.
    packet->format = nullptr;
    packet->type = TRACE_RT_DATA_SIMPLE;
    packet->header = packet->buffer;
    packet->payload = packet->buffer;
    // There is no return value to report a failed allocation; the packet is left with a null
    // payload and both lengths 0.
    if (!packet->buffer) {
        packet->capture_length = 0;
        packet->wire_length = 0;
    } else {
        if (len) memcpy(packet->buffer, data, len);
        packet->capture_length = len;
        packet->wire_length = wire_length;
    }
    packet->framing_length = 0;
    packet->link_type = linktype;
    packet->direction = direction;
    packet->ts = ts;
    packet->has_timespec = true;
}

plover_linktype_t trace_get_link_type(const plover_packet_t *packet) {
    if (packet->link_type != TRACE_TYPE_UNKNOWN) return packet->link_type;
    const plover_format_t *format = format_of(packet);
    if (format && format->get_link_type) return format->get_link_type(packet);
    return TRACE_TYPE_UNKNOWN;
}

plover_direction_t trace_get_direction(const plover_packet_t *packet) {
    if (packet->direction != PLOVER_DIRECTION_ASK) return (plover_direction_t)packet->direction;
    const plover_format_t *format = format_of(packet);
    if (format && format->get_direction) return format->get_direction(packet);
    return TRACE_DIR_UNKNOWN;
}

plover_direction_t trace_set_direction(plover_packet_t *packet, plover_direction_t direction) {
    const plover_format_t *format = format_of(packet);
    if (format && format->set_direction) {
        plover_direction_t r = format->set_direction(packet, direction);
        // The format now holds the direction, so the cached one is dropped and the next
        // trace_get_direction asks the format.
        packet->direction = PLOVER_DIRECTION_ASK;
        return r;
    }
    packet->direction = direction;
    return direction;
}

struct timespec trace_get_timespec(const plover_packet_t *packet) {
    if (packet->has_timespec) return packet->ts;
    const plover_format_t *format = format_of(packet);
    struct timespec ts = {0, 0};
    if (!format) return ts;
    // Sources are tried from finest to coarsest, so that no precision is lost while a better one
    // exists.
    if (format->get_timespec) return format->get_timespec(packet);
    if (format->get_erf_timestamp) return erf_to_timespec(format->get_erf_timestamp(packet));
    if (format->get_timeval) {
        struct timeval tv = format->get_timeval(packet);
        ts.tv_sec = tv.tv_sec;
        ts.tv_nsec = tv.tv_usec * 1000;
        return ts;
    }
    if (format->get_seconds) {
        double s = format->get_seconds(packet);
        ts.tv_sec = (time_t)s;
        // A double holding present-day epoch seconds resolves only about 0.24 microseconds, so the
        // last digits of tv_nsec carry no information.
        ts.tv_nsec = (long)((s - (double)ts.tv_sec) * 1e9);
    }
    return ts;
}

uint64_t trace_get_erf_timestamp(const plover_packet_t *packet) {
    const plover_format_t *format = format_of(packet);
    // A native ERF timestamp is returned unchanged, which keeps fraction bits finer than a
    // nanosecond.
    if (!packet->has_timespec && format && format->get_erf_timestamp)
        return format->get_erf_timestamp(packet);
    return timespec_to_erf(trace_get_timespec(packet));
}

struct timeval trace_get_timeval(const plover_packet_t *packet) {
    const plover_format_t *format = format_of(packet);
    if (!packet->has_timespec && format && format->get_timeval && !format->get_timespec)
        return format->get_timeval(packet);
    struct timespec ts = trace_get_timespec(packet);
    struct timeval tv;
    tv.tv_sec = ts.tv_sec;
    // Truncates, so 999999999 ns becomes 999999 microseconds and never spills into the next
    // second.
    tv.tv_usec = ts.tv_nsec / 1000;
    return tv;
}

double trace_get_seconds(const plover_packet_t *packet) {
    const plover_format_t *format = format_of(packet);
    if (!packet->has_timespec && format && format->get_erf_timestamp && !format->get_timespec)
        return plover_erf_to_seconds(format->get_erf_timestamp(packet));
    struct timespec ts = trace_get_timespec(packet);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

size_t trace_get_capture_length(const plover_packet_t *packet) {
    if (packet->capture_length >= 0) return (size_t)packet->capture_length;
    const plover_format_t *format = format_of(packet);
    if (format && format->get_capture_length) {
        int n = format->get_capture_length(packet);
        // A negative answer from the format means the length is not known and falls through to 0.
        if (n >= 0) return (size_t)n;
    }
    return 0;
}

size_t trace_get_wire_length(const plover_packet_t *packet) {
    if (packet->wire_length >= 0) return (size_t)packet->wire_length;
    const plover_format_t *format = format_of(packet);
    if (format && format->get_wire_length) {
        int n = format->get_wire_length(packet);
        if (n >= 0) return (size_t)n;
    }
    // With no wire length known, the frame is taken to have been captured whole.
    return trace_get_capture_length(packet);
}

size_t trace_get_framing_length(const plover_packet_t *packet) {
    if (packet->framing_length >= 0) return (size_t)packet->framing_length;
    const plover_format_t *format = format_of(packet);
    if (format && format->get_framing_length) {
        int n = format->get_framing_length(packet);
        if (n >= 0) return (size_t)n;
    }
    return 0;
}

void *trace_get_packet_buffer(const plover_packet_t *packet, plover_linktype_t *linktype,
                              uint32_t *remaining) {
    if (linktype) *linktype = trace_get_link_type(packet);
    if (remaining) *remaining = (uint32_t)trace_get_capture_length(packet);
    // Points past the framing into the packet's own bytes, so writing through it changes the
    // packet.
    return packet->payload;
}

}  // extern "C"

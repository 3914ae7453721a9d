// Traces and outputs: URIs, the list of formats and the probing of a file's
// first bytes, the generic start/read/write/destroy code, errors, capture
// statistics, the BPF filter of file traces (trace_filter.cc), and the read
// window the file formats share.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "plover_int.h"
#include "spare_buffers.h"

namespace {

// Linked through each format's next field in the order register_format appended them. That order
// decides which format wins when two of them recognise the same bytes or file name. The list stays
// empty until trace_init_formats has run.
plover_format_t *formats_head = nullptr;

// The name is a slice of a URI and need not end at len, so the lengths are compared as well as the
// bytes. Without the length test a slice that is only the beginning of a format's name would match
// it.
plover_format_t *find_format(const char *name, size_t len) {
    for (plover_format_t *f = formats_head; f; f = f->next)
        if (strlen(f->name) == len && strncmp(f->name, name, len) == 0) return f;
    return nullptr;
}

// Splits "format:data". A prefix that names no format is part of a file name.
plover_format_t *split_uri(const char *uri, const char **data) {
    // Only the first colon counts: "erf:a:b" gives the erf format and the data "a:b". When the
    // text before the colon names no format, data stays the whole string, so a file name
    // containing a colon still opens.
    const char *colon = strchr(uri, ':');
    *data = uri;
    if (!colon) return nullptr;
    plover_format_t *f = find_format(uri, (size_t)(colon - uri));
    if (f) *data = colon + 1;
    return f;
}

// A format is taken for a file reader when its trace_event is the generic one. Giving a file
// format its own event operation would also switch off the early open in trace_create and the
// check in trace_output_overwrites_input.
bool reads_files(const plover_format_t *f) { return f->trace_event == trace_event_trace; }

void set_err_v(plover_err_t *err, int errcode, const char *msg, va_list ap) {
    err->err_num = errcode;
    // A null message leaves the text empty; print_error then falls back to strerror for a positive
    // error number.
    if (msg)
        vsnprintf(err->problem, sizeof err->problem, msg, ap);
    else
        err->problem[0] = '\0';
}

// Compression methods recognised by their first bytes, for the file size a
// progress display may divide by: a compressed file's size says nothing about
// how many bytes it decompresses to.
bool looks_compressed(const char *path) {
    // The file is opened a second time on its own descriptor, so the position of the trace's
    // reader is not disturbed.
    int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    unsigned char m[6] = {0};
    ssize_t n = pread(fd, m, sizeof m, 0);
    close(fd);
    // The longest signature below is four bytes, so a shorter file, or a failed read (-1), counts
    // as not compressed.
    if (n < 4) return false;
    if (m[0] == 0x1f && m[1] == 0x8b) return true;                          // gzip
    if (m[0] == 'B' && m[1] == 'Z' && m[2] == 'h') return true;             // bzip2
    if (m[0] == 0xfd && m[1] == '7' && m[2] == 'z' && m[3] == 'X') return true;  // xz
    if (m[0] == 0x89 && m[1] == 'L' && m[2] == 'Z' && m[3] == 'O') return true;  // lzop
    if (m[0] == 0x28 && m[1] == 0xb5 && m[2] == 0x2f && m[3] == 0xfd) return true;  // zstd
    if (m[0] == 0x04 && m[1] == 0x22 && m[2] == 0x4d && m[3] == 0x18) return true;  // lz4
    return false;
}

// A file trace's filter, made at its first packet: -1 with the error
// recorded; 0: refused; 1: accepted.
int filter_packet(plover_t *trace, plover_packet_t *packet) {
    // The compiled filter lives in the trace and is built once from trace->filter. trace_config
    // clears it when the text changes, so the next packet builds it anew.
    plover_filter_t *filter = static_cast<plover_filter_t *>(trace->filter_state);
    if (!filter) {
        filter = trace_create_filter(trace->filter);
        if (!filter) {
            trace_set_err(trace, ENOMEM, "%s", strerror(ENOMEM));
            return -1;
        }
        trace->filter_state = filter;
    }
    // A negative verdict means the filter itself is unusable, not that the packet was refused. It
    // becomes a trace error quoting the filter text, which stops further reads until the caller
    // takes the error.
    const int verdict = trace_apply_filter(filter, packet);
    if (verdict < 0)
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "bad filter \"%s\": %s", trace->filter,
                      trace_get_filter_error(filter));
    return verdict;
}

// Resetting the pointer matters as much as the release: filter_packet takes a non-null state to be
// a filter it may still apply.
void free_filter_state(plover_t *trace) {
    trace_destroy_filter(static_cast<plover_filter_t *>(trace->filter_state));
    trace->filter_state = nullptr;
}

// All bits set stands for "cannot tell", which keeps it apart from a true count of 0.
constexpr uint64_t UNKNOWN_COUNT = ~(uint64_t)0;

}  // namespace

extern "C" {

// ---- formats ----

void register_format(plover_format_t *format) {
    format->next = nullptr;
    // tail addresses the link to be filled, first the head and then each next field, so an empty
    // list and a full one need no separate cases.
    plover_format_t **tail = &formats_head;
    while (*tail) {
        if (*tail == format) return;   // registered twice: keep the first place
        tail = &(*tail)->next;
    }
    *tail = format;
}

void trace_init_formats(void) {
    static bool done = false;
    if (done) return;
    // Set before the constructors run, so a call arriving from inside one of them returns at once
    // instead of starting over.
    done = true;
    // probing order: formats with a real magic first, ERF's plausibility test last
    pcapfile_constructor();
    pcapng_constructor();
    erf_constructor();
    atmhdr_constructor();
    pcapint_constructor();
}

void trace_help(void) {
    trace_init_formats();
    for (plover_format_t *f = formats_head; f; f = f->next) {
        const char *rw = f->read_packet && f->write_packet ? "read/write" : f->read_packet ? "read" : "write";
        printf("%-10s%-12s%s\n", f->name, rw, f->description ? f->description : "");
    }
}

// ---- errors ----

void trace_set_err(plover_t *trace, int errcode, const char *msg, ...) {
    if (!trace) return;
    va_list ap;
    va_start(ap, msg);
    set_err_v(&trace->err, errcode, msg, ap);
    va_end(ap);
}

void trace_set_err_out(plover_out_t *trace, int errcode, const char *msg, ...) {
    if (!trace) return;
    va_list ap;
    va_start(ap, msg);
    set_err_v(&trace->err, errcode, msg, ap);
    va_end(ap);
}

// A null trace counts as an error, so the result of trace_create can be tested with this one call.
bool trace_is_err(plover_t *trace) { return !trace || trace->err.err_num != 0; }

bool trace_is_err_output(plover_out_t *trace) { return !trace || trace->err.err_num != 0; }

// Taking the error also clears it. Configuring, starting and reading all refuse while an error is
// recorded, so this call is what lets the trace be used again. A null trace answers ENOMEM because
// trace_create returns null only when memory ran out.
plover_err_t trace_get_err(plover_t *trace) {
    plover_err_t err;
    memset(&err, 0, sizeof err);
    if (!trace) {
        err.err_num = ENOMEM;
        snprintf(err.problem, sizeof err.problem, "%s", strerror(ENOMEM));
        return err;
    }
    err = trace->err;
    memset(&trace->err, 0, sizeof trace->err);
    return err;
}

// Works as trace_get_err does: the error is handed over and cleared, and a null output, which
// trace_create_output returns only when memory ran out, reads as ENOMEM.
plover_err_t trace_get_err_output(plover_out_t *trace) {
    plover_err_t err;
    memset(&err, 0, sizeof err);
    if (!trace) {
        err.err_num = ENOMEM;
        snprintf(err.problem, sizeof err.problem, "%s", strerror(ENOMEM));
        return err;
    }
    err = trace->err;
    memset(&trace->err, 0, sizeof trace->err);
    return err;
}

// Shared by both perror calls. A null err means the trace itself is null and prints as out of
// memory. Unlike trace_get_err, printing leaves the error recorded.
static void print_error(const char *uri, const plover_err_t *err, const char *msg, va_list ap) {
    char label[512];
    vsnprintf(label, sizeof label, msg, ap);
    const char *problem = err ? err->problem : strerror(ENOMEM);
    if (err && err->err_num == 0) problem = "no error";
    if (err && err->err_num > 0 && !problem[0]) problem = strerror(err->err_num);
    if (uri)
        fprintf(stderr, "%s: %s: %s\n", label, uri, problem);
    else
        fprintf(stderr, "%s: %s\n", label, problem);
}

void trace_perror(plover_t *trace, const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    print_error(trace ? trace->uri : nullptr, trace ? &trace->err : nullptr, msg, ap);
    va_end(ap);
}

void trace_perror_output(plover_out_t *trace, const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    print_error(trace ? trace->uri : nullptr, trace ? &trace->err : nullptr, msg, ap);
    va_end(ap);
}

// ---- files ----

io_t *trace_open_file(plover_t *trace) {
    if (!trace || !trace->uridata) return nullptr;
    // Cleared so that a value found after a failure comes from this open. If errno is still 0, the
    // failure was not a system error and fennel's own message is used.
    errno = 0;
    io_t *io = fennel_create(trace->uridata);
    if (!io) {
        int e = errno;
        if (e > 0)
            trace_set_err(trace, e, "%s", strerror(e));
        else
            trace_set_err(trace, TRACE_ERR_BAD_IO, "%s", fennel_strerror());
        return nullptr;
    }
    // The size stays -1 unless the name is a regular, uncompressed file. plover_filebuf_init sizes
    // its window by it, so a compressed size here would mislead that too. looks_compressed comes
    // last in the chain because it has to open the file.
    trace->file_size = -1;
    struct stat st;
    if (strcmp(trace->uridata, "-") != 0 && stat(trace->uridata, &st) == 0 && S_ISREG(st.st_mode) &&
        !looks_compressed(trace->uridata))
        trace->file_size = (int64_t)st.st_size;
    return io;
}

iow_t *trace_open_file_out(plover_out_t *trace, int compress_type, int level, int fileflags) {
    if (!trace || !trace->uridata) return nullptr;
    // As in trace_open_file, a zero errno after a failure selects fennel's message over strerror.
    errno = 0;
    iow_t *iow = fennel_wcreate(trace->uridata, compress_type, level, fileflags);
    if (!iow) {
        int e = errno;
        if (e > 0)
            trace_set_err_out(trace, e, "%s", strerror(e));
        else
            trace_set_err_out(trace, TRACE_ERR_BAD_IO, "%s", fennel_strerror());
    }
    return iow;
}

int64_t plover_io_read(plover_t *trace, void *buffer, int64_t len) {
    int64_t n = fennel_read(trace->io, buffer, len);
    // Only positive results are added, so the end of the file (0) and an error (negative) leave
    // the count as it was.
    if (n > 0) trace->bytes_read += n;
    return n;
}

namespace {

// The windows of closed traces, for the next window of the same size; never
// destroyed: a trace closed while the process exits still gives back
fennel::SpareBuffers<2> &spare_windows() {
    static fennel::SpareBuffers<2> *s = new fennel::SpareBuffers<2>;
    return *s;
}

}  // namespace

// The window is cut to the file's size when that is known: for a request of 1048576 bytes, a file
// of 10000 gets 10000, one of 100 gets 4096, and an unknown size (-1) gets the full request. The
// 4096 floor also keeps an empty file from getting a window of size 0, which the doubling in
// plover_filebuf_fill could never enlarge. The file must have been opened first, or its size is
// not yet known.
bool plover_filebuf_init(plover_t *trace, plover_filebuf_t *buf, size_t size) {
    memset(buf, 0, sizeof *buf);
    // a small file needs no large window (the window grows if the file does)
    if (trace->file_size >= 0 && (uint64_t)trace->file_size < size)
        size = trace->file_size < 4096 ? 4096 : (size_t)trace->file_size;
    buf->data = static_cast<uint8_t *>(spare_windows().take(size, malloc));
    if (!buf->data) {
        trace_set_err(trace, ENOMEM, "cannot allocate a read buffer of %zu bytes", size);
        return false;
    }
    buf->size = size;
    return true;
}

// The memory goes to the spare list with its allocated size and may become another trace's window.
// Packets bound to records in it must not be used afterwards, and clearing the struct drops the
// stale pointer.
void plover_filebuf_free(plover_filebuf_t *buf) {
    spare_windows().give(buf->data, buf->size);
    memset(buf, 0, sizeof *buf);
}

// Example: size 8192, start 8000, end 8192 and n 500. The 192 unread bytes move to the front,
// start becomes 0 and end 192, and the loop then asks for up to 8000 bytes until at least 500 are
// there. Any packet pointing into the window is invalid after a move or a growth.
int64_t plover_filebuf_fill(plover_t *trace, plover_filebuf_t *buf, size_t n) {
    size_t have = buf->end - buf->start;
    // Once the end was seen the file is not read again; later calls return whatever is left, which
    // may be less than n or 0.
    if (have >= n || buf->eof) return (int64_t)have;
    if (buf->size - buf->start < n) {
        // the record does not fit behind what was consumed: move it to the front
        if (buf->size < n) {
            // Doubling until n fits: a window of 65536 asked for 300000 goes through 131072 and
            // 262144 to 524288. Only unread bytes are copied, and the old window is given back
            // after the copy. If the allocation fails the old window stays intact.
            size_t size = buf->size;
            while (size < n) size *= 2;
            uint8_t *grown = static_cast<uint8_t *>(spare_windows().take(size, malloc));
            if (!grown) {
                trace_set_err(trace, ENOMEM, "cannot allocate a read buffer of %zu bytes", size);
                return -1;
            }
            memcpy(grown, buf->data + buf->start, have);
            spare_windows().give(buf->data, buf->size);
            buf->data = grown;
            buf->size = size;
        } else {
            // The two ranges can overlap when more is unread than was consumed, so memcpy would
            // not do.
            memmove(buf->data, buf->data + buf->start, have);
        }
        // buf->offset needs no change: it is the file position of data[start], and that is still
        // the same byte after the move.
        buf->start = 0;
        buf->end = have;
    }
    // A read may deliver less than asked, hence the loop. Each one asks for all the free room
    // rather than just n, so later records are usually already in the window. The step above made
    // sure that n bytes fit behind start, so the requested length is never 0 here and a result of
    // 0 means the end of the file.
    while (buf->end - buf->start < n) {
        int64_t got = plover_io_read(trace, buf->data + buf->end, (int64_t)(buf->size - buf->end));
        if (got < 0) {
            // The message names the position of the first byte that could not be read: the offset
            // of data[start] plus the bytes held unread. The reason falls back from fennel's text
            // to errno, and to EIO when neither says anything.
            const char *why = fennel_strerror();
            trace_set_err(trace, TRACE_ERR_BAD_IO, "read error at offset %lld: %s",
                          (long long)(buf->offset + (int64_t)(buf->end - buf->start)),
                          why && *why ? why : strerror(errno ? errno : EIO));
            return -1;
        }
        if (got == 0) {
            // Not an error at this level: the caller sees fewer than n bytes and has to tell a
            // clean end (0 left) from a record cut short.
            buf->eof = true;
            break;
        }
        buf->end += (size_t)got;
    }
    return (int64_t)(buf->end - buf->start);
}

plover_direction_t plover_sll_direction(plover_linktype_t linktype, const void *frame, size_t caplen) {
    const uint8_t *p = (const uint8_t *)frame;
    unsigned pkttype;
    if (linktype == TRACE_TYPE_LINUX_SLL) {
        // The packet type is a big-endian 16-bit field at the very start, so two captured bytes
        // are enough: 00 04 gives 4, outgoing.
        if (caplen < 2) return TRACE_DIR_UNKNOWN;
        pkttype = (unsigned)(p[0] << 8 | p[1]);
    } else if (linktype == TRACE_TYPE_LINUX_SLL2) {
        // In the second version the type is the single byte at index 10, so the frame must hold at
        // least 11 bytes.
        if (caplen < 11) return TRACE_DIR_UNKNOWN;
        pkttype = p[10];
    } else {
        return TRACE_DIR_UNKNOWN;
    }
    return pkttype == 4 ? TRACE_DIR_OUTGOING : TRACE_DIR_INCOMING;
}

// This reads the packet itself, so the caller must not call trace_read_packet again for the same
// event. The end of the trace and an error both answer TERMINATE; event.size tells them apart, 0
// for the end and -1 for an error. No descriptor is offered to wait on, so fd is -1.
plover_eventobj_t trace_event_trace(plover_t *trace, plover_packet_t *packet) {
    plover_eventobj_t event;
    memset(&event, 0, sizeof event);
    event.fd = -1;
    int n = trace_read_packet(trace, packet);
    event.size = n;
    event.type = n > 0 ? TRACE_EVENT_PACKET : TRACE_EVENT_TERMINATE;
    return event;
}

// ---- input traces ----

static plover_t *new_trace(const char *uri) {
    plover_t *trace = (plover_t *)calloc(1, sizeof(plover_t));
    if (!trace) return nullptr;
    // A null URI is stored as an empty string, so the uri of an existing trace is never null for
    // messages.
    trace->uri = strdup(uri ? uri : "");
    // calloc left 0 here, which would mean a known, empty file.
    trace->file_size = -1;
    if (!trace->uri) {
        free(trace);
        return nullptr;
    }
    return trace;
}

// Leaves either a format or an error in the trace; trace_create looks at trace->format to see
// which. The file must already be open.
static void probe_format(plover_t *trace) {
    unsigned char first[8];
    // Peeked, not read, so the probes and then the chosen reader still find the file at its first
    // byte.
    int64_t n = fennel_peek(trace->io, first, sizeof first);
    if (n < 0) {
        const char *why = fennel_strerror();
        trace_set_err(trace, TRACE_ERR_BAD_IO, "read error: %s", why && *why ? why : strerror(errno ? errno : EIO));
        return;
    }
    for (plover_format_t *f = formats_head; f; f = f->next) {
        // The first match in list order wins. Requiring read_packet keeps a format that can only
        // write from being chosen for input.
        if (f->probe_magic && f->read_packet && f->probe_magic(trace->io)) {
            trace->format = f;
            return;
        }
    }
    if (n == 0) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "unknown trace format: the file is empty");
        return;
    }
    // Room for eight bytes: the first takes two characters and the other seven take three each, 23
    // in all, and the ending zero makes 24 of the 25.
    char hex[3 * sizeof first + 1] = "";
    size_t used = 0;
    for (int64_t i = 0; i < n; i++) used += (size_t)snprintf(hex + used, sizeof hex - used, i ? " %02x" : "%02x", first[i]);
    trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                  "unknown trace format: expected a pcap, pcapng or ERF file, found first bytes %s "
                  "(name the format as FORMAT:FILE)", hex);
}

// Null is returned only when memory runs out. Any other failure comes back as a trace with its
// error set, so the caller must check trace_is_err and still destroy it.
plover_t *trace_create(const char *uri) {
    trace_init_formats();
    plover_t *trace = new_trace(uri);
    if (!trace) return nullptr;
    if (!uri || !*uri) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "no trace named");
        return trace;
    }
    const char *data;
    plover_format_t *format = split_uri(uri, &data);
    trace->uridata = strdup(data);
    if (!trace->uridata) {
        trace_set_err(trace, ENOMEM, "%s", strerror(ENOMEM));
        return trace;
    }
    if (format) {
        trace->format = format;
        if (!format->read_packet) {
            trace_set_err(trace, TRACE_ERR_UNSUPPORTED, "the %s format cannot be read", format->name);
            return trace;
        }
    } else {
        // a plain file name: its first bytes (after decompression) say what it is
        trace->io = trace_open_file(trace);
        if (!trace->io) return trace;
        probe_format(trace);
        if (!trace->format) return trace;
    }
    // At this point io is open for a bare file name but still null for FORMAT:FILE, so an
    // init_input cannot count on having the file. A non-zero result without an error of its own
    // gets a general one here.
    if (trace->format->init_input && trace->format->init_input(trace) != 0) {
        if (!trace_is_err(trace))
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "cannot set up the %s reader", trace->format->name);
        return trace;
    }
    // a file that cannot be opened is reported at once, not when the trace starts
    if (!trace->io && reads_files(trace->format)) trace->io = trace_open_file(trace);
    return trace;
}

// Such a trace only carries a name and possibly a format: no file is opened, no init_input runs
// and it is not started. An unknown prefix leaves the format null without recording an error.
plover_t *trace_create_dead(const char *uri) {
    trace_init_formats();
    plover_t *trace = new_trace(uri);
    if (!trace) return nullptr;
    const char *data = uri ? uri : "";
    trace->format = uri ? split_uri(uri, &data) : nullptr;
    trace->uridata = strdup(data);
    return trace;
}

// Releases just what trace_create_dead allocated. A trace from trace_create needs trace_destroy,
// which also ends the format's state, the file and the filter.
void trace_destroy_dead(plover_t *trace) {
    if (!trace) return;
    free(trace->uri);
    free(trace->uridata);
    free(trace);
}

int trace_config(plover_t *trace, trace_option_t option, void *value) {
    if (!trace) return -1;
    if (trace_is_err(trace)) return -1;
    if (!trace->format) {
        trace_set_err(trace, TRACE_ERR_NO_INIT, "the trace has no format");
        return -1;
    }
    // These three options are read through value further down, so a null pointer has to be refused
    // before that. Other options go to the format without this check.
    switch (option) {
        case TRACE_OPTION_SNAPLEN:
        case TRACE_OPTION_PROMISC:
        case TRACE_OPTION_FILTER:
            if (trace->started) {
                trace_set_err(trace, TRACE_ERR_OPTION_UNAVAIL, "the option must be set before the trace starts");
                return -1;
            }
            if (!value) {
                trace_set_err(trace, TRACE_ERR_OPTION_UNAVAIL, "the option needs a value");
                return -1;
            }
            break;
        default:
            break;
    }
    if (option == TRACE_OPTION_SNAPLEN) {
        int snaplen = *(int *)value;
        if (snaplen < 0) {
            trace_set_err(trace, TRACE_ERR_OPTION_UNAVAIL, "snapshot length %d is negative", snaplen);
            return -1;
        }
        // 0 is accepted and means no limit, since trace_read_packet cuts only when snaplen is
        // above 0.
        trace->snaplen = snaplen;
    } else if (option == TRACE_OPTION_PROMISC) {
        trace->promisc = *(int *)value;
    } else if (option == TRACE_OPTION_FILTER) {
        // The copy is made before the old text is freed, so running out of memory leaves the
        // former filter in place.
        char *f = strdup((const char *)value);
        if (!f) {
            trace_set_err(trace, ENOMEM, "%s", strerror(ENOMEM));
            return -1;
        }
        free(trace->filter);
        trace->filter = f;
        // A trace that was read and then paused can already hold a filter compiled from the old
        // text.
        free_filter_state(trace);
    }
    // The format is offered the option after the generic fields are set, so it can read them from
    // the trace. 0 means it took the option. Non-zero with an error recorded is a failure;
    // non-zero without one means it does not handle the option, and the switch below decides.
    if (trace->format->config_input) {
        int r = trace->format->config_input(trace, option, value);
        if (r == 0) return 0;
        if (trace_is_err(trace)) return -1;
    }
    switch (option) {
        case TRACE_OPTION_SNAPLEN:
        case TRACE_OPTION_FILTER:
            return 0;   // files: applied by the generic reading code
        case TRACE_OPTION_PROMISC:
            if (trace->format->type == TRACE_FORMAT_PCAP) return 0;
            trace_set_err(trace, TRACE_ERR_OPTION_UNAVAIL, "promiscuous mode applies to live capture only");
            return -1;
        default:
            trace_set_err(trace, TRACE_ERR_OPTION_UNAVAIL, "option %d is not available for the %s format",
                          (int)option, trace->format->name);
            return -1;
    }
}

int trace_start(plover_t *trace) {
    if (!trace) return -1;
    if (trace_is_err(trace)) return -1;
    if (!trace->format) {
        trace_set_err(trace, TRACE_ERR_NO_INIT, "the trace has no format");
        return -1;
    }
    if (trace->started) return 0;
    // This also runs when a paused trace is started again, so start_input can be called more than
    // once for one trace. started is set only after it succeeds.
    if (trace->format->start_input && trace->format->start_input(trace) != 0) {
        if (!trace_is_err(trace))
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "cannot start the %s reader", trace->format->name);
        return -1;
    }
    trace->started = true;
    return 0;
}

int trace_pause(plover_t *trace) {
    if (!trace || !trace->format) return -1;
    if (!trace->started) return 0;
    // When the format cannot pause, the trace still counts as started. No general error is added
    // here, unlike in trace_start.
    if (trace->format->pause_input && trace->format->pause_input(trace) != 0) return -1;
    trace->started = false;
    return 0;
}

void trace_destroy(plover_t *trace) {
    if (!trace) return;
    // Runs first, while the file, the URI and the format's state are still there to use. It also
    // runs for a trace whose init_input failed, so a format must cope with state that was never
    // set up. The format itself is not freed, as packets keep pointing to it.
    if (trace->format && trace->format->fin_input) trace->format->fin_input(trace);
    if (trace->io) fennel_destroy(trace->io);
    free_filter_state(trace);
    free(trace->uri);
    free(trace->uridata);
    free(trace->filter);
    free(trace);
}

// Returns a positive value for a packet, 0 at the end of the trace and -1 on an error. An error
// sticks: further reads return -1 until trace_get_err takes it.
int trace_read_packet(plover_t *trace, plover_packet_t *packet) {
    if (!trace) return -1;
    if (!packet) {
        trace_set_err(trace, TRACE_ERR_BAD_PACKET, "no packet to read into");
        return -1;
    }
    if (trace_is_err(trace)) return -1;
    if (!trace->format || !trace->format->read_packet) {
        trace_set_err(trace, TRACE_ERR_NO_INIT, "the trace has no reader");
        return -1;
    }
    if (!trace->started) {
        trace_set_err(trace, TRACE_ERR_NO_INIT, "the trace was not started");
        return -1;
    }
    // a software filter is the generic code's for files; live capture filters in the kernel
    bool filtering = trace->filter && trace->format->type != TRACE_FORMAT_PCAP;
    for (;;) {
        // The packet may last have been read from a trace of another format, so that format's
        // cleanup has to run before the pointer is replaced. It runs again for each packet the
        // filter refuses.
        if (packet->format && packet->format->fin_packet) packet->format->fin_packet(packet);
        packet->trace = trace;
        packet->format = trace->format;
        // Must come before the format's read, which fills in lengths, link type and time; clearing
        // afterwards would wipe them.
        trace_clear_cache(packet);
        int n = trace->format->read_packet(trace, packet);
        if (n < 0) {
            // Keeps the rule that a result of -1 from here on leaves an error the caller can
            // print.
            if (!trace_is_err(trace)) trace_set_err(trace, TRACE_ERR_BAD_PACKET, "cannot read a packet");
            return -1;
        }
        if (n == 0) return 0;
        // With a snaplen of 96, a packet of 1514 captured bytes is reported as 96, while its wire
        // length is untouched. A capture length of -1, not yet computed, never exceeds the limit.
        // The cut is made before the filter is applied.
        if (trace->snaplen > 0 && packet->capture_length > trace->snaplen) packet->capture_length = trace->snaplen;
        if (filtering) {
            int verdict = filter_packet(trace, packet);
            if (verdict < 0) return -1;
            if (verdict == 0) {
                // The loop goes on with the next record, so one call may pass over many packets
                // before it returns.
                trace->filtered_packets++;
                continue;
            }
        }
        trace->accepted_packets++;
        return n;
    }
}

const char *trace_get_uri(plover_t *trace) { return trace ? trace->uri : nullptr; }

trace_format_t trace_get_format_type(plover_t *trace) {
    return trace && trace->format ? trace->format->type : (trace_format_t)-1;
}

int64_t trace_get_bytes_read(plover_t *trace) { return trace ? trace->bytes_read : 0; }

int64_t trace_get_file_size(plover_t *trace) { return trace ? trace->file_size : -1; }

// Live formats answer from the capture; files cannot tell, except how many
// packets a filter refused.
uint64_t trace_get_received_packets(plover_t *trace) {
    if (trace && trace->format && trace->format->get_received_packets)
        return trace->format->get_received_packets(trace);
    return UNKNOWN_COUNT;
}

uint64_t trace_get_filtered_packets(plover_t *trace) {
    if (trace && trace->format && trace->format->get_filtered_packets)
        return trace->format->get_filtered_packets(trace);
    // Without a filter the answer is UNKNOWN_COUNT rather than 0. For a filtered file trace it is
    // the number of packets trace_read_packet skipped.
    if (trace && trace->filter && trace->format && trace->format->type != TRACE_FORMAT_PCAP)
        return trace->filtered_packets;
    return UNKNOWN_COUNT;
}

uint64_t trace_get_dropped_packets(plover_t *trace) {
    if (trace && trace->format && trace->format->get_dropped_packets)
        return trace->format->get_dropped_packets(trace);
    return UNKNOWN_COUNT;
}

uint64_t trace_get_accepted_packets(plover_t *trace) {
    if (trace && trace->format && trace->format->get_captured_packets)
        return trace->format->get_captured_packets(trace);
    return UNKNOWN_COUNT;
}

// ---- outputs ----

plover_out_t *trace_create_output(const char *uri) {
    // As with trace_create, null means out of memory and other failures are recorded in the output
    // returned. The generic code opens the file only in trace_start_output, which leaves time to
    // set options and to ask trace_output_overwrites_input.
    trace_init_formats();
    plover_out_t *out = (plover_out_t *)calloc(1, sizeof(plover_out_t));
    if (!out) return nullptr;
    out->uri = strdup(uri ? uri : "");
    if (!out->uri) {
        free(out);
        return nullptr;
    }
    // a compression method chosen without a level compresses like gzip's default
    out->compress_level = 6;
    if (!uri || !*uri) {
        trace_set_err_out(out, TRACE_ERR_BAD_FORMAT, "no output named");
        return out;
    }
    const char *data;
    plover_format_t *format = split_uri(uri, &data);
    // split_uri has left data at the whole name in this case, so the writer found by extension
    // gets the file name uncut. The first match in list order is taken.
    if (!format) {
        // a bare file name: a writer that knows the name by its extension
        for (plover_format_t *f = formats_head; f && !format; f = f->next)
            if (f->write_packet && f->probe_filename && f->probe_filename(uri)) format = f;
    }
    out->uridata = strdup(data);
    if (!out->uridata) {
        trace_set_err_out(out, ENOMEM, "%s", strerror(ENOMEM));
        return out;
    }
    if (!format) {
        trace_set_err_out(out, TRACE_ERR_BAD_FORMAT,
                          "unknown output format: expected pcapfile:FILE or erf:FILE");
        return out;
    }
    out->format = format;
    if (!format->write_packet) {
        trace_set_err_out(out, TRACE_ERR_UNSUPPORTED, "the %s format cannot be written", format->name);
        return out;
    }
    if (format->init_output && format->init_output(out) != 0 && !trace_is_err_output(out))
        trace_set_err_out(out, TRACE_ERR_BAD_FORMAT, "cannot set up the %s writer", format->name);
    return out;
}

int trace_config_output(plover_out_t *trace, trace_option_output_t option, void *value) {
    if (!trace) return -1;
    if (trace_is_err_output(trace)) return -1;
    if (!trace->format) {
        trace_set_err_out(trace, TRACE_ERR_NO_INIT_OUT, "the output has no format");
        return -1;
    }
    if (trace->started) {
        trace_set_err_out(trace, TRACE_ERR_OPTION_UNAVAIL, "the option must be set before the output starts");
        return -1;
    }
    if (!value) {
        trace_set_err_out(trace, TRACE_ERR_OPTION_UNAVAIL, "the option needs a value");
        return -1;
    }
    // The format goes first and may take an option with its own rules; the range checks below then
    // do not apply. A non-zero result without a recorded error passes the option on to the generic
    // handling.
    if (trace->format->config_output && trace->format->config_output(trace, option, value) == 0) return 0;
    if (trace_is_err_output(trace)) return -1;
    switch (option) {
        case TRACE_OPTION_OUTPUT_COMPRESS: {
            int level = *(int *)value;
            if (level < 0 || level > 9) {
                trace_set_err_out(trace, TRACE_ERR_OPTION_UNAVAIL,
                                  "compression level %d: expected 0 to 9", level);
                return -1;
            }
            trace->compress_level = level;
            return 0;
        }
        case TRACE_OPTION_OUTPUT_COMPRESSTYPE: {
            int type = *(int *)value;
            // The test relies on NONE and LZ4 being the lowest and highest values of the enum. A
            // type added after LZ4 would be refused until this bound is moved.
            if (type < TRACE_OPTION_COMPRESSTYPE_NONE || type > TRACE_OPTION_COMPRESSTYPE_LZ4) {
                trace_set_err_out(trace, TRACE_ERR_OPTION_UNAVAIL, "unknown compression type %d", type);
                return -1;
            }
            trace->compress_type = type;
            return 0;
        }
        case TRACE_OPTION_OUTPUT_FILEFLAGS:
            trace->fileflags = *(int *)value;
            return 0;
    }
    trace_set_err_out(trace, TRACE_ERR_OPTION_UNAVAIL, "option %d is not available for the %s format",
                      (int)option, trace->format->name);
    return -1;
}

volatile sig_atomic_t plover_interrupted = 0;

// The flag is set before the captures are woken. In the other order a capture could wake, find the
// flag still 0 and go back to waiting.
void trace_interrupt(void) {
    plover_interrupted = 1;
    plover_interrupt_live_captures();
}

// Ask this before trace_start_output, which opens the output file. Inputs that do not read files
// are left out, since their uridata need not be a file name.
bool trace_output_overwrites_input(plover_out_t *out, plover_t *in) {
    if (!out || !in || !out->uridata || !in->uridata || !in->format || !reads_files(in->format)) return false;
    return fennel_same_file(in->uridata, out->uridata);
}

int trace_start_output(plover_out_t *trace) {
    if (!trace) return -1;
    if (trace_is_err_output(trace)) return -1;
    if (!trace->format) {
        trace_set_err_out(trace, TRACE_ERR_NO_INIT_OUT, "the output has no format");
        return -1;
    }
    if (trace->started) return 0;
    // The file stays open when start_output fails below, so a new attempt after the error is taken
    // reuses it, and trace_close_output closes it otherwise.
    if (!trace->file) {
        trace->file = trace_open_file_out(trace, trace->compress_type, trace->compress_level, trace->fileflags);
        if (!trace->file) return -1;
    }
    if (trace->format->start_output && trace->format->start_output(trace) != 0) {
        if (!trace_is_err_output(trace))
            trace_set_err_out(trace, TRACE_ERR_BAD_FORMAT, "cannot start the %s writer", trace->format->name);
        return -1;
    }
    trace->started = true;
    return 0;
}

int trace_write_packet(plover_out_t *trace, plover_packet_t *packet) {
    if (!trace) return -1;
    // After one failed write the later ones are refused too, until trace_get_err_output takes the
    // error.
    if (trace_is_err_output(trace)) return -1;
    if (!packet) {
        trace_set_err_out(trace, TRACE_ERR_BAD_PACKET, "no packet to write");
        return -1;
    }
    if (!trace->started || !trace->format) {
        trace_set_err_out(trace, TRACE_ERR_NO_INIT_OUT, "the output was not started");
        return -1;
    }
    int n = trace->format->write_packet(trace, packet);
    if (n < 0 && !trace_is_err_output(trace))
        trace_set_err_out(trace, TRACE_ERR_BAD_IO, "cannot write the packet");
    return n;
}

int trace_close_output(plover_out_t *trace) {
    if (!trace) return -1;
    // A second call closes nothing and answers from the recorded error, so it returns 0 once
    // trace_get_err_output has taken that error away.
    if (trace->closed) return trace_is_err_output(trace) ? -1 : 0;
    trace->closed = true;
    // Remembers whether the output was still without error. An earlier error makes the result -1
    // but does not stop the closing steps, and its message is not replaced by a general one from
    // here.
    bool ok = !trace_is_err_output(trace);
    // The format finishes first, while the file is still open for anything it has left to write.
    // ok is tested last on purpose: placed earlier, it would skip fin_output after an error.
    if (trace->format && trace->format->fin_output && trace->format->fin_output(trace) != 0 && ok) {
        ok = false;
        if (!trace_is_err_output(trace)) trace_set_err_out(trace, TRACE_ERR_BAD_IO, "cannot finish the output");
    }
    // Closing can fail when the last data is written out, so its result counts. Again ok comes
    // last, so the file is closed even after an earlier error.
    if (trace->file && fennel_wdestroy(trace->file) != 0 && ok) {
        ok = false;
        const char *why = fennel_strerror();
        trace_set_err_out(trace, TRACE_ERR_BAD_IO, "the last writes failed: %s",
                          why && *why ? why : strerror(errno ? errno : EIO));
    }
    trace->file = nullptr;
    return ok ? 0 : -1;
}

void trace_destroy_output(plover_out_t *trace) {
    if (!trace) return;
    // a caller that did not close the output itself still hears of a failed close
    if (!trace->closed) {
        // An error recorded before the close was already there for the caller to see, so only one
        // that arises in closing is printed. This must happen before the URI is freed, because the
        // message names it.
        bool had_error = trace_is_err_output(trace);
        if (trace_close_output(trace) != 0 && !had_error) trace_perror_output(trace, "Closing output");
    }
    free(trace->uri);
    free(trace->uridata);
    free(trace);
}

}  // extern "C"

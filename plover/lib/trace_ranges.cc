// Byte ranges of one trace, each read by itself: the plan of the ranges of a
// file, the reader of one range (it syncs to the first record boundary at or
// after its start and reads the records that begin before its end), and the
// rule that makes the ranges together exact: a range counts only from an
// offset the range before it proved, and is read again from there otherwise.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>

#include "plover_int.h"

namespace {

constexpr uint32_t kPcapngShb = 0x0a0d0d0a;
constexpr uint32_t kPcapngBom = 0x1a2b3c4d;
constexpr uint32_t kPcapngEpb = 6;
constexpr uint32_t kPcapngMaxBlock = 16u << 20;
// A boundary is a chain of this many plausible records (or fewer that end
// exactly at the end of the stream).
constexpr int kPcapChain = 8;
constexpr int kPcapngChain = 4;
// Neighbouring records of one capture are this close in time.
constexpr int64_t kNeighbourSeconds = 86400;
constexpr uint32_t kMaxWireLength = 1u << 20;

enum class Kind { Whole, Pcap, Pcapng };

// Forward-only random access to the stream from some offset on, for the
// search: bytes stay from the candidate being tried onward.
class Window {
public:
    explicit Window(io_t *io, int64_t base) : io_(io), base_(base) {}
    ~Window() { fennel_destroy(io_); }

    // Bytes available at off, after reading until there are n (negative when
    // off lies past the end of the stream; fewer than n only at its end).
    int64_t ensure(int64_t off, size_t n) {
        while (!eof_ && base_ + (int64_t)data_.size() < off + (int64_t)n) {
            size_t at = data_.size();
            data_.resize(at + kChunk);
            int64_t got = fennel_read(io_, data_.data() + at, kChunk);
            data_.resize(at + (got > 0 ? (size_t)got : 0));
            if (got < 0) failed_ = true;
            if (got <= 0) eof_ = true;
        }
        return base_ + (int64_t)data_.size() - off;
    }
    const uint8_t *at(int64_t off) const { return data_.data() + (off - base_); }
    bool at_end(int64_t off) { return ensure(off, 1) <= 0 && eof_; }
    // Forgets the bytes before off.
    void drop_before(int64_t off) {
        if (off - base_ > (4 << 20)) {
            data_.erase(data_.begin(), data_.begin() + (off - base_));
            base_ = off;
        }
    }
    bool failed() const { return failed_; }

private:
    // a boundary is usually near: read a little at a time
    static constexpr size_t kChunk = 16 << 10;
    io_t *io_;
    int64_t base_;
    std::vector<uint8_t> data_;
    bool eof_ = false;
    bool failed_ = false;
};

struct Layout {
    bool swapped = false;
    bool nano = false;
    size_t interfaces = 0;
};

// Skips n bytes of io; false when the stream ends first.
bool skip(io_t *io, int64_t n) {
    std::vector<uint8_t> scratch(n < (1 << 20) ? (size_t)n : (size_t)1 << 20);
    while (n > 0) {
        int64_t want = n < (int64_t)scratch.size() ? n : (int64_t)scratch.size();
        int64_t got = fennel_read(io, scratch.data(), want);
        if (got <= 0) return false;
        n -= got;
    }
    return true;
}

bool pcap_chain(Window &w, int64_t p, const Layout &l) {
    int64_t q = p;
    uint32_t prev_sec = 0;
    for (int i = 0; i < kPcapChain; i++) {
        int64_t avail = w.ensure(q, 16);
        if (avail == 0 && w.at_end(q)) return i > 0;
        if (avail < 16) return false;
        const uint8_t *h = w.at(q);
        uint32_t sec = plover_read32(h, l.swapped), frac = plover_read32(h + 4, l.swapped);
        uint32_t caplen = plover_read32(h + 8, l.swapped), wire = plover_read32(h + 12, l.swapped);
        if (caplen > PLOVER_MAX_RECORD || caplen > wire || wire > kMaxWireLength) return false;
        if (frac >= (l.nano ? 1000000000u : 1000000u)) return false;
        if (i > 0 && (int64_t)sec - (int64_t)prev_sec > kNeighbourSeconds) return false;
        if (i > 0 && (int64_t)prev_sec - (int64_t)sec > kNeighbourSeconds) return false;
        prev_sec = sec;
        q += 16 + (int64_t)caplen;
    }
    return true;
}

bool pcapng_chain(Window &w, int64_t p, const Layout &l) {
    int64_t q = p;
    bool swapped = l.swapped;
    size_t interfaces = l.interfaces;
    for (int i = 0; i < kPcapngChain; i++) {
        int64_t avail = w.ensure(q, 12);
        if (avail == 0 && w.at_end(q)) return i > 0;
        if (avail < 12) return false;
        const uint8_t *b = w.at(q);
        bool shb = plover_read32(b, false) == kPcapngShb;
        if (shb) {
            uint32_t bom = plover_read32(b + 8, false);
            if (bom != kPcapngBom && bom != __builtin_bswap32(kPcapngBom)) return false;
            swapped = bom != kPcapngBom;
            interfaces = 0;
        }
        uint32_t type = plover_read32(b, swapped), len = plover_read32(b + 4, swapped);
        if (len < 12 || len % 4 != 0 || len > kPcapngMaxBlock) return false;
        if (w.ensure(q, len) < (int64_t)len) return false;
        b = w.at(q);
        if (plover_read32(b + len - 4, swapped) != len) return false;
        if (type == 1) interfaces++;
        if (type == kPcapngEpb) {
            if (len < 32 || plover_read32(b + 8, swapped) >= interfaces) return false;
            if (plover_read32(b + 20, swapped) > len - 32) return false;
        }
        q += len;
    }
    return true;
}

}  // namespace

struct plover_range_t {
    plover_t *trace = nullptr;
    trace_range_t range{};
    Kind kind = Kind::Whole;
    plover_filebuf_t *buf = nullptr;
    Layout layout;
    int64_t last_offset = -1;
    unsigned met = 0;
    bool done = false;
    trace_range_report_t report{};
    plover_err_t err{};      // a failure before or outside the trace's own reads
};

namespace {

void fail(plover_range_t *r, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void fail(plover_range_t *r, int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    r->err.err_num = code;
    vsnprintf(r->err.problem, sizeof r->err.problem, fmt, ap);
    va_end(ap);
    r->report.failed = true;
    r->done = true;
}

void fail_from_trace(plover_range_t *r) {
    r->report.failed = true;
    r->done = true;
}

void finish(plover_range_t *r, int64_t end) {
    r->report.end = end;
    r->done = true;
}

// The first boundary at or after from, found by a chain of plausible records:
// the end of the stream when there is none.
int64_t search(plover_range_t *r, io_t *io, int64_t io_base, int64_t from) {
    Window w(io, io_base);
    int64_t p = from;
    if (r->kind == Kind::Pcapng && p % 4) p += 4 - p % 4;
    for (;; p += r->kind == Kind::Pcapng ? 4 : 1) {
        w.drop_before(p);
        if (w.at_end(p)) return w.failed() ? -1 : p;
        if (r->kind == Kind::Pcap ? pcap_chain(w, p, r->layout) : pcapng_chain(w, p, r->layout)) return p;
    }
}

// A reader of the stream from offset s on: the range's own frame when s lies
// in it, else the file's start (a plain file opens at s itself).
io_t *open_at(plover_range_t *r, int64_t s, bool plain) {
    const char *path = r->trace->uridata;
    int64_t comp = plain ? s : s >= r->range.frame_start ? r->range.compressed_offset : 0;
    int64_t base = plain ? s : s >= r->range.frame_start ? r->range.frame_start : 0;
    io_t *io = fennel_create_at(path, comp);
    if (!io) {
        fail(r, TRACE_ERR_BAD_IO, "cannot open at offset %lld: %s", (long long)comp, fennel_strerror());
        return nullptr;
    }
    if (!skip(io, s - base)) {
        fennel_destroy(io);
        fail(r, TRACE_ERR_BAD_IO, "cannot read to offset %lld", (long long)s);
        return nullptr;
    }
    return io;
}

// Points the format's reading at stream offset s.
bool rebind(plover_range_t *r, int64_t s, bool plain) {
    if (s == r->buf->offset) return true;
    io_t *io = open_at(r, s, plain);
    if (!io) return false;
    fennel_destroy(r->trace->io);
    r->trace->io = io;
    r->buf->start = r->buf->end = 0;
    r->buf->offset = s;
    r->buf->eof = false;
    return true;
}

bool start(plover_range_t *r, const char *uri, int64_t from, bool walk) {
    r->trace = trace_create(uri);
    if (!r->trace) {
        fail(r, ENOMEM, "%s", strerror(ENOMEM));
        return false;
    }
    if (trace_is_err(r->trace) || trace_start(r->trace) != 0) return false;
    trace_format_t type = trace_get_format_type(r->trace);
    if (type == TRACE_FORMAT_PCAPFILE) {
        r->kind = Kind::Pcap;
        r->buf = pcapfile_range_buffer(r->trace, &r->layout.swapped, &r->layout.nano);
    } else if (type == TRACE_FORMAT_PCAPNG) {
        r->kind = Kind::Pcapng;
        r->buf = pcapng_range_buffer(r->trace, &r->layout.swapped, &r->layout.interfaces);
        // the section header and interfaces at the file's start are everyone's
        unsigned ignored = 0;
        if (r->buf && pcapng_range_step(r->trace, INT64_MAX, false, &ignored) < 0) return false;
        if (r->buf) pcapng_range_buffer(r->trace, &r->layout.swapped, &r->layout.interfaces);
    } else {
        r->kind = Kind::Whole;
        if (r->range.start > 0) {
            fail(r, TRACE_ERR_UNSUPPORTED, "a trace of the %s format is read whole, not from offset %lld",
                 r->trace->format->name, (long long)r->range.start);
            return false;
        }
        r->report.first = 0;
        r->report.proven = true;
        return true;
    }
    if (!r->buf) {
        fail(r, TRACE_ERR_NO_INIT, "the reader has not started");
        return false;
    }
    int64_t first = r->buf->offset;  // the first record, after the file's header
    int64_t target = from >= 0 ? from : r->range.start;
    bool plain = fennel_file_method(r->trace->uridata) == FENNEL_COMPRESS_NONE;
    int64_t s;
    if (walk && r->kind == Kind::Pcapng) {
        // every block from the first record on, by its lengths, to the range
        unsigned ignored = 0;
        s = pcapng_range_step(r->trace, target, true, &ignored);
        if (s < 0) return false;
        pcapng_range_buffer(r->trace, &r->layout.swapped, &r->layout.interfaces);
        r->report.walked = true;
        r->report.proven = true;
    } else if (target <= first) {
        s = first;
        r->report.proven = true;
    } else if (from >= 0) {
        s = from;
        r->report.proven = true;
        if (s < r->range.end && !rebind(r, s, plain)) return false;
    } else {
        io_t *io = open_at(r, r->range.start, plain);
        if (!io) return false;
        s = search(r, io, r->range.start, r->range.start);
        if (s < 0) {
            fail(r, TRACE_ERR_BAD_IO, "read error while looking for a record boundary");
            return false;
        }
        if (s < r->range.end && !rebind(r, s, plain)) return false;
    }
    r->report.first = s;
    r->report.end = s;
    if (s >= r->range.end) finish(r, s);
    return true;
}

}  // namespace

extern "C" {

plover_range_t *trace_range_open(const char *uri, const trace_range_t *range, int64_t from, bool walk) {
    plover_range_t *r = new (std::nothrow) plover_range_t;
    if (!r) return nullptr;
    r->range = *range;
    if (r->range.start <= 0 || from >= 0) r->report.proven = true;
    r->report.first = r->report.end = -1;
    if (!start(r, uri, from, walk)) {
        r->report.failed = true;
        r->done = true;
    }
    return r;
}

int trace_range_read_packet(plover_range_t *r, plover_packet_t *packet) {
    if (r->report.failed) return -1;
    if (r->done) return 0;
    int64_t pos = -1;
    if (r->kind == Kind::Pcap) {
        pos = r->buf->offset;
        if (pos >= r->range.end) {
            finish(r, pos);
            return 0;
        }
    } else if (r->kind == Kind::Pcapng) {
        pos = pcapng_range_step(r->trace, r->range.end, false, &r->met);
        if (r->met) r->report.met_section = true;
        if (pos < 0) {
            fail_from_trace(r);
            return -1;
        }
        if (pos >= r->range.end) {
            finish(r, pos);
            return 0;
        }
    }
    int n = trace_read_packet(r->trace, packet);
    if (n < 0) {
        fail_from_trace(r);
        return -1;
    }
    if (n == 0) {
        finish(r, r->kind == Kind::Whole ? INT64_MAX : r->buf->offset);
        return 0;
    }
    r->last_offset = pos;
    r->report.packets++;
    return n;
}

int64_t trace_range_packet_offset(const plover_range_t *r) { return r->last_offset; }

const trace_range_report_t *trace_range_get_report(const plover_range_t *r) { return &r->report; }

bool trace_range_is_err(plover_range_t *r) { return r->report.failed; }

void trace_range_perror(plover_range_t *r, const char *msg) {
    if (r->err.err_num != 0 || !r->trace) {
        fprintf(stderr, "%s: %s: %s\n", msg, r->trace ? trace_get_uri(r->trace) : "?", r->err.problem);
        return;
    }
    trace_perror(r->trace, "%s", msg);
}

plover_t *trace_range_get_trace(plover_range_t *r) { return r->trace; }

void trace_range_close(plover_range_t *r) {
    if (!r) return;
    trace_destroy(r->trace);
    delete r;
}

bool trace_ranges_next_reread(const trace_range_report_t *reports, size_t n, trace_range_reread_t *what) {
    bool section_before = false;
    for (size_t k = 0; k < n; k++) {
        const trace_range_report_t &rep = reports[k];
        // every range before k is right (else the loop has returned)
        bool right = rep.proven || (k > 0 && !reports[k - 1].failed && rep.first == reports[k - 1].end);
        if (section_before && !rep.walked) right = false;
        if (!right) {
            what->index = k;
            what->from = k > 0 ? reports[k - 1].end : -1;
            what->walk = section_before;
            return true;
        }
        // a right range that failed is the trace's error: a plain read stops there too
        if (rep.failed) return false;
        if (rep.met_section) section_before = true;
    }
    return false;
}

int64_t trace_plan_ranges(const char *uri, int64_t split_size, trace_range_t **ranges) {
    *ranges = nullptr;
    if (split_size <= 0) split_size = TRACE_DEFAULT_SPLIT_SIZE;
    // standard input and live captures are read once, whole: nothing is opened here
    plover_t *dead = trace_create_dead(uri);
    bool whole = !dead || !dead->uridata || strcmp(dead->uridata, "-") == 0 ||
                 (dead->format && dead->format->type != TRACE_FORMAT_PCAPFILE &&
                  dead->format->type != TRACE_FORMAT_PCAPNG);
    trace_destroy_dead(dead);
    if (whole) {
        *ranges = static_cast<trace_range_t *>(malloc(sizeof(trace_range_t)));
        if (!*ranges) {
            errno = ENOMEM;
            return -1;
        }
        **ranges = {0, INT64_MAX, 0, 0};
        return 1;
    }
    plover_t *t = trace_create(uri);
    if (!t) {
        errno = ENOMEM;
        return -1;
    }
    if (trace_is_err(t)) {
        plover_err_t e = trace_get_err(t);
        trace_destroy(t);
        errno = e.err_num > 0 ? e.err_num : EINVAL;
        return -1;
    }
    trace_format_t type = trace_get_format_type(t);
    std::string path = t->uridata ? t->uridata : "";
    trace_destroy(t);
    std::vector<trace_range_t> out;
    bool splittable = (type == TRACE_FORMAT_PCAPFILE || type == TRACE_FORMAT_PCAPNG) && path != "-";
    int method = splittable ? fennel_file_method(path.c_str()) : -1;
    struct stat sb;
    if (method == FENNEL_COMPRESS_NONE && stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
        for (int64_t s = 0; s < sb.st_size; s += split_size) out.push_back({s, s + split_size, s, s});
    } else if (method == FENNEL_COMPRESS_ZSTD || method == FENNEL_COMPRESS_ZLIB) {
        fennel_frame_t *frames = nullptr;
        int64_t nf = fennel_list_frames(path.c_str(), &frames);
        for (int64_t i = 0; i < nf; i++) {
            // a range begins at a frame and takes frames while it is shorter than split_size
            if (i == 0 || frames[i].decompressed - out.back().start >= split_size) {
                if (!out.empty()) out.back().end = frames[i].decompressed;
                int64_t s = i == 0 ? 0 : frames[i].decompressed;
                out.push_back({s, INT64_MAX, i == 0 ? 0 : frames[i].compressed, s});
            }
        }
        free(frames);
    }
    if (out.empty()) out.push_back({0, INT64_MAX, 0, 0});
    out.back().end = INT64_MAX;
    *ranges = static_cast<trace_range_t *>(malloc(out.size() * sizeof(trace_range_t)));
    if (!*ranges) {
        errno = ENOMEM;
        return -1;
    }
    memcpy(*ranges, out.data(), out.size() * sizeof(trace_range_t));
    return (int64_t)out.size();
}

int trace_read_ranges(const char *uri, int64_t split_size, uint32_t file,
                      bool (*fn)(plover_packet_t *packet, const trace_place_t *place, void *user), void *user) {
    trace_range_t *ranges = nullptr;
    int64_t n = trace_plan_ranges(uri, split_size, &ranges);
    if (n < 0) {
        fprintf(stderr, "Reading packets: %s: %s\n", uri, strerror(errno));
        return -1;
    }
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        free(ranges);
        return -1;
    }
    int rc = 0;
    bool stopped = false;
    std::vector<trace_range_report_t> reports;
    for (int64_t i = 0; i < n && rc == 0 && !stopped; i++) {
        plover_range_t *r = trace_range_open(uri, &ranges[i], -1, false);
        trace_range_reread_t what;
        reports.push_back(*trace_range_get_report(r));
        // its first offset is known once it has synced: check it before its packets
        if (trace_ranges_next_reread(reports.data(), reports.size(), &what)) {
            trace_range_close(r);
            r = trace_range_open(uri, &ranges[i], what.from, what.walk);
        }
        trace_place_t place = {file, (uint32_t)i, 0};
        int got;
        while ((got = trace_range_read_packet(r, packet)) > 0) {
            if (!fn(packet, &place, user)) {
                stopped = true;
                break;
            }
            place.index++;
        }
        reports.back() = *trace_range_get_report(r);
        if (got < 0) {
            trace_range_perror(r, "Reading packets");
            rc = -1;
        }
        trace_range_close(r);
    }
    trace_destroy_packet(packet);
    free(ranges);
    return rc;
}

}  // extern "C"

// The files of a cluster run: packets handed from a map to a reduce, the
// clock of a trace, and what a map came to.
#include "cluster.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "whole_file.h"

namespace bastion {

namespace {

// The number is padded to at least four digits, not cut to four: folder "job", name "map" and 7
// give "job/map-0007", while 12345 keeps its five digits.
std::string numbered(const std::string &folder, const char *name, size_t n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "/%s-%04zu", name, n);
    return folder + buf;
}

}  // namespace

std::string map_folder(const std::string &job, size_t trace) { return numbered(job, "map", trace); }
// Takes the folder that map_folder returns, as the clock and summary names do; reduced_file takes
// the job folder itself.
std::string part_file(const std::string &folder, unsigned partition) { return numbered(folder, "part", partition); }
std::string clock_file(const std::string &folder) { return folder + "/clock"; }
std::string map_summary_file(const std::string &folder) { return folder + "/summary"; }
std::string reduced_file(const std::string &job, unsigned partition) { return numbered(job, "reduced", partition); }

// ---- buffered numbers and bytes ----

bool Output::open(const std::string &path) {
    // The x mode makes fopen fail on an existing file, so a second run replaces the name with a
    // new file instead of truncating the old one in place.
    f_ = std::fopen(path.c_str(), "wbx");
    if (!f_ && errno == EEXIST) {
        // a map or reduce run again (after a worker was lost) writes anew
        if (unlink(path.c_str()) == 0) f_ = std::fopen(path.c_str(), "wbx");
    }
    buf_.reserve(1 << 16);
    return f_ != nullptr;
}

// After a failed write the buffer is still emptied, so later output is dropped and memory stays
// bounded; err_ keeps the first error for close() to report.
void Output::drain() {
    if (ok_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
        ok_ = false;
        err_ = errno;
    }
    buf_.clear();
}

void Output::bytes(const void *p, size_t n) {
    buf_.append(static_cast<const char *>(p), n);
    if (buf_.size() >= (1 << 16)) drain();
}

// Seven bits a byte, lowest first, with the high bit set on each byte but the last: 300 becomes AC
// 02. A 64-bit value needs at most ten bytes, the size of b.
void Output::number(uint64_t v) {
    char b[10];
    size_t n = 0;
    while (v >= 0x80) {
        b[n++] = char(v | 0x80);
        v >>= 7;
    }
    b[n++] = char(v);
    bytes(b, n);
}

bool Output::close() {
    if (!f_) return false;
    drain();
    if (std::fflush(f_) != 0 && ok_) {
        ok_ = false;
        err_ = errno;
    }
    if (std::fclose(f_) != 0 && ok_) {
        ok_ = false;
        err_ = errno;
    }
    f_ = nullptr;
    // The flush and close above may have changed errno, so the first failure's value is put back
    // for the caller.
    if (!ok_) errno = err_;
    return ok_;
}

// Only closes the file: bytes still in buf_ are written by close(), which must be called for a
// complete file.
Output::~Output() {
    if (f_) std::fclose(f_);
}

bool Input::open(const std::string &path) {
    f_ = std::fopen(path.c_str(), "rb");
    return f_ != nullptr;
}

Input::~Input() {
    if (f_) std::fclose(f_);
}

bool Input::fill() {
    // Refills only once every buffered byte is used, since fread overwrites buf_ from its start.
    if (at_ < end_) return true;
    if (!f_) return false;
    at_ = 0;
    end_ = std::fread(buf_, 1, sizeof buf_, f_);
    if (end_ == 0 && std::ferror(f_)) failed_ = true;
    return end_ > 0;
}

// A run of bytes may span several refills. On false, part of p may already be filled and the input
// used up.
bool Input::bytes(void *p, size_t n) {
    unsigned char *to = static_cast<unsigned char *>(p);
    while (n) {
        if (!fill()) return false;
        size_t k = std::min(n, end_ - at_);
        std::memcpy(to, buf_ + at_, k);
        at_ += k;
        to += k;
        n -= k;
    }
    return true;
}

// Goes byte by byte through fill(), for a number that may cross the end of the buffer. Ten bytes
// without a final one count as damage.
bool Input::slow_number(uint64_t *v) {
    uint64_t x = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (!fill()) return false;
        unsigned char b = buf_[at_++];
        x |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            *v = x;
            return true;
        }
    }
    return false;
}

// ---- packets and clocks ----
//
// Each entry is stored against the one before it: the index as the step from
// it, the time as the steps of its seconds and nanoseconds, so that a busy
// trace's entries take a few bytes beside the frame.

void Steps::put(Output &out, uint64_t index, const struct timespec &ts) {
    out.number(index - index_);
    out.signed_number(int64_t(ts.tv_sec) - sec_);
    out.signed_number(int64_t(ts.tv_nsec) - nsec_);
    index_ = index;
    sec_ = ts.tv_sec;
    nsec_ = ts.tv_nsec;
}

// The order of the fields is the file format: FactReader::next must read them in the same order.
void FactWriter::put(uint64_t index, const struct timespec &ts, uint32_t wire, int32_t linktype, int8_t direction,
                     const uint8_t *frame, uint32_t caplen) {
    steps_.put(out_, index, ts);
    out_.number(wire);
    out_.signed_number(linktype);
    out_.signed_number(direction);
    out_.number(caplen);
    if (caplen) out_.bytes(frame, caplen);
}

int FactReader::next(Fact *fact) {
    // Only an end before the first field is a clean end; one inside a packet gives -1 below.
    if (in_.at_end()) return in_.failed() ? -1 : 0;
    uint64_t wire, caplen;
    int64_t linktype, direction;
    // The length is checked against 64 MiB before frame_ is resized, so a damaged number cannot
    // ask for a huge buffer.
    if (!steps_.get(in_, &fact->index, &fact->ts) || !in_.number(&wire) || !in_.signed_number(&linktype) ||
        !in_.signed_number(&direction) || !in_.number(&caplen) || caplen > (1u << 26) || wire > UINT32_MAX)
        return -1;
    frame_.resize(caplen);
    if (caplen && !in_.bytes(frame_.data(), caplen)) return -1;
    fact->wire = uint32_t(wire);
    fact->linktype = int32_t(linktype);
    fact->direction = int8_t(direction);
    fact->caplen = uint32_t(caplen);
    fact->frame = reinterpret_cast<const uint8_t *>(frame_.data());
    return 1;
}

// Writes an entry on every call; choosing the packets that move the clock is up to the caller.
void ClockWriter::put(uint64_t index, const struct timespec &ts) { steps_.put(out_, index, ts); }

// ---- what a map came to ----

bool write_file_whole(const std::string &path, const std::string &text) { return cli::write_whole_file(path, text); }

bool write_map_summary(const std::string &folder, const MapSummary &s) {
    char text[200];
    std::snprintf(text, sizeof text, "packets %" PRIu64 "\nrefused %" PRIu64 "\ndigits %d\nfailed %d\n", s.packets,
                  s.refused, s.digits, int(s.failed));
    return write_file_whole(map_summary_file(folder), text);
}

bool read_map_summary(const std::string &folder, MapSummary *s) {
    FILE *f = std::fopen(map_summary_file(folder).c_str(), "r");
    if (!f) return false;
    int failed = 0;
    int n = std::fscanf(f, "packets %" SCNu64 "\nrefused %" SCNu64 "\ndigits %d\nfailed %d\n", &s->packets,
                        &s->refused, &s->digits, &failed);
    std::fclose(f);
    s->failed = failed != 0;
    // All four fields must parse; on false, *s may already hold some of them.
    return n == 4;
}

}  // namespace bastion

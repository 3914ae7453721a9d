// The files a map hands to the reduces: the framed records, the packets and
// the clock of a trace, and what a map came to.
#include "map_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "whole_file.h"

namespace bastion {

namespace {

// The number is padded to four digits and grows wider past 9999: folder "job", name "map" and n 12
// give "job/map-0012". Only the text of the path is built; no folder or file is made.
std::string numbered(const std::string &folder, const char *name, size_t n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "/%s-%04zu", name, n);
    return folder + buf;
}

constexpr char kMagic[4] = {'B', 'M', 'A', 'P'};
constexpr uint8_t kVersion = 2;
constexpr size_t kFrameHead = 16;                // length, records, checksum
// The reader holds a frame's stated length against this before it resizes its buffer, so a damaged
// length cannot ask for gigabytes.
constexpr uint32_t kMaxFrame = 1u << 27;         // a frame's bytes: one frame of the largest caplen and then some
constexpr uint32_t kMaxName = 1u << 16;
// Without a FileCheck the reader's limit is the smaller of the file's size and this, so a longer
// summary is refused rather than read on.
constexpr uint64_t kMaxUnchecked = 1u << 26;     // a summary, read before anything says its length

// The lowest byte goes first whatever the host's order: 0x01020304 becomes 04 03 02 01. get32 and
// get64 read the same order back.
void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += char(v >> (8 * i));
}
void put64(std::string &s, uint64_t v) {
    for (int i = 0; i < 8; i++) s += char(v >> (8 * i));
}
// Each byte is widened before its shift, since a plain p[3] << 24 would be done in a signed int.
// Reading byte by byte also lets p have any alignment.
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// r must be 1 to 63: with 0 the second shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int r) { return x << r | x >> (64 - r); }

// MapFileReader::frame() picks these apart by offset (length at 0, records at 4, checksum at 8),
// so the order and kFrameHead must change together with it.
std::string frame_head(uint32_t length, uint32_t records, uint64_t sum) {
    std::string h;
    put32(h, length);
    put32(h, records);
    put64(h, sum);
    return h;
}

const char *kind_name(MapFileKind k) {
    return k == MapFileKind::PACKETS ? "a partition's packets" : k == MapFileKind::CLOCK ? "a clock" : "a map summary";
}

}  // namespace

std::string map_folder(const std::string &job, size_t trace) { return numbered(job, "map", trace); }
std::string part_file(const std::string &folder, unsigned partition) { return numbered(folder, "part", partition); }
std::string clock_file(const std::string &folder) { return folder + "/clock"; }
std::string map_summary_file(const std::string &folder) { return folder + "/summary"; }
std::string reduced_file(const std::string &job, unsigned partition) { return numbered(job, "reduced", partition); }

// Eight bytes at a time, each mixed in by a multiply and a rotation; the
// length goes in first, so that bytes added or taken away show.
uint64_t checksum64(const void *data, size_t n, uint64_t seed) {
    const uint64_t k1 = 0x9e3779b185ebca87ULL, k2 = 0xc2b2ae3d27d4eb4fULL;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // With n of 0 neither the loop nor the tail below touches p, so close() may pass a null
    // pointer for the empty end frame.
    uint64_t h = seed ^ (uint64_t(n) * k1);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = rotl(h ^ (w * k2), 31) * k1;
    }
    // The last one to seven bytes are taken as a word filled up with zeros: 11 bytes make one
    // whole word and a tail of 3. Trailing zeros alone would not change that word; the length
    // mixed into h tells such inputs apart.
    if (i < n) {
        uint64_t w = 0;
        std::memcpy(&w, p + i, n - i);
        h = rotl(h ^ (w * k2), 31) * k1;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 29;
    return h;
}

TraceIdentity trace_identity(const std::string &name) {
    TraceIdentity id;
    id.name = name;
    struct stat st;
    // A pipe, a device or a name that cannot be looked up is no error here: size and time stay
    // zero, and two such identities are equal when their names are.
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        id.size = uint64_t(st.st_size);
        id.mtime_sec = int64_t(st.st_mtim.tv_sec);
        id.mtime_nsec = uint32_t(st.st_mtim.tv_nsec);
    }
    return id;
}

namespace {

// The fixed part is 24 bytes (8 + 8 + 4 + 4) with the name's length at offset 20. get_identity and
// MapFileReader::open both count on those numbers.
void put_identity(std::string &s, const TraceIdentity &id) {
    put64(s, id.size);
    put64(s, uint64_t(id.mtime_sec));
    put32(s, id.mtime_nsec);
    put32(s, uint32_t(id.name.size()));
    s += id.name;
}

// false when the bytes end short or the name is too long
bool get_identity(const uint8_t *&p, const uint8_t *end, TraceIdentity *id) {
    if (end - p < 24) return false;
    id->size = get64(p);
    id->mtime_sec = int64_t(get64(p + 8));
    id->mtime_nsec = get32(p + 16);
    const uint32_t len = get32(p + 20);
    p += 24;
    // The length is compared with the bytes left, not added to p, so a huge value cannot carry the
    // pointer past the end. On false, p may already have moved and id may be partly filled.
    if (len > kMaxName || uint64_t(end - p) < len) return false;
    id->name.assign(reinterpret_cast<const char *>(p), len);
    p += len;
    return true;
}

}  // namespace

std::string identities_bytes(const std::vector<TraceIdentity> &ids) {
    std::string s;
    put32(s, uint32_t(ids.size()));
    for (const TraceIdentity &id : ids) put_identity(s, id);
    return s;
}

bool identities_from(const std::string &bytes, std::vector<TraceIdentity> *ids) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data()), *end = p + bytes.size();
    if (end - p < 4) return false;
    const uint32_t n = get32(p);
    p += 4;
    ids->clear();
    // The count n is not used to reserve memory. Each turn must find at least 24 bytes, so a count
    // far too large fails as soon as the bytes run out. ids then holds the entries read so far.
    for (uint32_t i = 0; i < n; i++) {
        TraceIdentity id;
        if (!get_identity(p, end, &id)) return false;
        ids->push_back(std::move(id));
    }
    // Bytes left over after the last identity also count as damage.
    return p == end;
}

// ---- the framed files ----

bool MapFileWriter::open(const std::string &path, MapFileKind kind, uint32_t partition, uint32_t partitions,
                         const TraceIdentity &trace) {
    // The x makes creation exclusive: a file already there gives EEXIST and is not truncated in
    // place. It is unlinked and made anew below, so a process that still has the old file open
    // keeps the old bytes.
    f_ = std::fopen(path.c_str(), "wbx");
    if (!f_ && errno == EEXIST) {
        // a map or reduce run again (after a worker was lost) writes anew
        if (unlink(path.c_str()) == 0) f_ = std::fopen(path.c_str(), "wbx");
    }
    if (!f_) return false;
    // A frame is closed once it reaches 64 KiB, so with records of up to 4 KiB the buffer does not
    // have to grow.
    payload_.reserve((1 << 16) + 4096);
    // Bytes 0 to 3 are the magic, 4 the version, 5 the kind, 6 and 7 zero, 8 to 11 the partition
    // and 12 to 15 the count of partitions; the identity starts at 16. The reader's fixed array is
    // these 16 bytes.
    std::string head(kMagic, 4);
    head += char(kVersion);
    head += char(kind);
    head += '\0';
    head += '\0';
    put32(head, partition);
    put32(head, partitions);
    put_identity(head, trace);
    // The head's checksum is also the first link of the file's checksum: each frame's head is
    // summed with the value so far as its seed, so the frames are bound to this head and to their
    // order.
    check_.checksum = checksum64(head.data(), head.size(), 0);
    put64(head, check_.checksum);
    put(head.data(), head.size());
    return true;
}

// The first failure sticks: later writes are skipped and its errno is kept for close() to report,
// so callers need not check each record. The byte count goes on regardless and means something
// only when close() returns true.
void MapFileWriter::put(const void *p, size_t n) {
    if (ok_ && n && std::fwrite(p, 1, n, f_) != n) {
        ok_ = false;
        err_ = errno;
    }
    check_.bytes += n;
}

// The records so far as one frame; the file's checksum goes over the heads
// of its frames, each of which holds the checksum of its bytes.
void MapFileWriter::frame() {
    // An empty frame marks the end of the file, so none may be written before close(). With
    // records of 100 bytes a frame goes out after 656 of them, at 65600 bytes, the first size not
    // below 65536.
    if (!records_) return;
    const std::string h =
        frame_head(uint32_t(payload_.size()), records_, checksum64(payload_.data(), payload_.size(), records_));
    check_.checksum = checksum64(h.data(), h.size(), check_.checksum);
    check_.records += records_;
    put(h.data(), h.size());
    put(payload_.data(), payload_.size());
    payload_.clear();
    records_ = 0;
}

// Sends out the records still held, then the end frame, whose length and count are both zero.
// check() is complete only after this, and a second call returns false.
bool MapFileWriter::close() {
    if (!f_) return false;
    frame();
    const std::string end = frame_head(0, 0, checksum64(nullptr, 0, 0));
    check_.checksum = checksum64(end.data(), end.size(), check_.checksum);
    put(end.data(), end.size());
    if (std::fflush(f_) != 0 && ok_) {
        ok_ = false;
        err_ = errno;
    }
    if (std::fclose(f_) != 0 && ok_) {
        ok_ = false;
        err_ = errno;
    }
    f_ = nullptr;
    // fclose may have changed errno since the first failure, so the kept value is put back for the
    // caller.
    if (!ok_) errno = err_;
    return ok_;
}

MapFileWriter::~MapFileWriter() {
    // Reached with an open file only when close() was not called. No end frame is written then, so
    // a reader will not accept what was left behind.
    if (f_) std::fclose(f_);
}

bool MapFileReader::read_exactly(void *p, size_t n) {
    // never past what the summary says the file holds, nor a file that has
    // not said it
    const uint64_t limit = expect_.bytes;
    if (seen_.bytes + n > limit) return false;
    uint8_t *to = static_cast<uint8_t *>(p);
    size_t got = 0;
    while (got < n) {
        // A read, above all from a pipe, may give fewer bytes than asked, so the loop goes on
        // until n are there. End of file before that is a failure, and seen_ then does not count
        // the partial bytes.
        ssize_t r = read(fd_, to + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    seen_.bytes += n;
    return true;
}

bool MapFileReader::open(const std::string &path, MapFileKind kind, uint32_t partition, uint32_t partitions,
                         const TraceIdentity *trace, const FileCheck *expect) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fail(std::strerror(errno));
    struct stat st;
    if (fstat(fd_, &st) != 0) return fail(std::strerror(errno));
    // a pipe is read as far as the summary says, and no further
    regular_ = S_ISREG(st.st_mode);
    if (!regular_ && !(S_ISFIFO(st.st_mode) && expect)) return fail("it is not a regular file");
    if (expect) {
        checked_ = true;
        expect_ = *expect;
        // A wrong length is told at once for a regular file. A pipe has no length to ask for, so
        // its count is compared only in frame(), at the end frame.
        if (regular_ && uint64_t(st.st_size) != expect_.bytes) {
            char text[120];
            std::snprintf(text, sizeof text, "it holds %" PRIu64 " bytes, not the %" PRIu64 " its summary says",
                          uint64_t(st.st_size), expect_.bytes);
            return fail(text);
        }
    } else {
        expect_.bytes = std::min<uint64_t>(uint64_t(st.st_size), kMaxUnchecked);
    }
    uint8_t fixed[16];
    if (!read_exactly(fixed, sizeof fixed) || std::memcmp(fixed, kMagic, 4) != 0)
        return fail("it is not a map file");
    // Version and kind are looked at before the head's checksum, so that a file of another version
    // or kind is named as such and not called damaged.
    if (fixed[4] != kVersion) return fail("it is a map file of another version");
    if (fixed[5] != uint8_t(kind) || fixed[6] || fixed[7])
        return fail(std::string("it is not ") + kind_name(kind));
    uint8_t idfixed[24];
    if (!read_exactly(idfixed, sizeof idfixed)) return fail("its head ends short");
    const uint32_t len = get32(idfixed + 20);
    // Checked before the name's buffer is made, since at this point the length has not been
    // covered by any checksum.
    if (len > kMaxName) return fail("its head is damaged");
    // The head is put together again byte for byte as the writer had it, because the checksum runs
    // over the fixed part, the identity and the name as one piece.
    std::string head(reinterpret_cast<char *>(fixed), sizeof fixed);
    head.append(reinterpret_cast<char *>(idfixed), sizeof idfixed);
    std::string name(len, '\0');
    uint8_t sum[8];
    if (!read_exactly(name.data(), len) || !read_exactly(sum, 8)) return fail("its head ends short");
    head += name;
    const uint64_t want = checksum64(head.data(), head.size(), 0);
    if (get64(sum) != want) return fail("its head is damaged");
    seen_.checksum = want;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(head.data()) + sizeof fixed, *end = p + 24 + len;
    if (!get_identity(p, end, &trace_)) return fail("its head is damaged");
    // Compared after the checksum, so a mismatch here means a sound file of another job or
    // partition. For a clock or a summary the partition is kNoPartition and the message speaks
    // only of the count.
    const uint32_t its_partition = get32(fixed + 8), its_partitions = get32(fixed + 12);
    if (its_partitions != partitions || its_partition != partition) {
        char text[160];
        if (partition == kNoPartition)
            std::snprintf(text, sizeof text, "it was made for %u partitions, not %u", its_partitions, partitions);
        else
            std::snprintf(text, sizeof text, "it is partition %u of %u, not %u of %u", its_partition, its_partitions,
                          partition, partitions);
        return fail(text);
    }
    if (trace && *trace != trace_) return fail("it was made of another trace (" + trace_.name + ")");
    return true;
}

// Returns 1 with a checked frame in buf_, 0 at a sound end of file, -1 with why(). The head joins
// the running checksum, as in MapFileWriter::frame().
int MapFileReader::frame() {
    uint8_t h[kFrameHead];
    if (!read_exactly(h, sizeof h)) return bad("it ends short");
    seen_.checksum = checksum64(h, sizeof h, seen_.checksum);
    const uint32_t len = get32(h), records = get32(h + 4);
    // A record takes at least one byte, so more records than bytes is damage, and so is a length
    // of 100 with no records. Only zero for both is the end frame. All this comes before the
    // resize, while the length is still unproven.
    if (len > kMaxFrame || records > len || (len && !records) || seen_.bytes + len > expect_.bytes)
        return bad("a frame of it is damaged");
    buf_.resize(len);
    if (len && !read_exactly(buf_.data(), len)) return bad("it ends short");
    if (get64(h + 8) != checksum64(buf_.data(), len, records)) return bad("a frame of it is damaged");
    // at_ and the pointers take() gives out point into buf_, so loading the next frame makes them
    // stale.
    at_ = reinterpret_cast<const uint8_t *>(buf_.data());
    end_ = at_ + len;
    left_ = records;
    seen_.records += records;
    if (len) return 1;
    // the end: the file is what its summary says, and nothing follows
    ended_ = true;
    // Read directly, because read_exactly refuses to go beyond the expected length. On a pipe this
    // waits until the writer closes its end or sends another byte.
    uint8_t more;
    if (seen_.bytes != expect_.bytes) return bad("it is shorter than its summary says");
    ssize_t r;
    while ((r = read(fd_, &more, 1)) < 0 && errno == EINTR) {
    }
    if (r != 0) return bad("bytes follow its end");
    if (checked_ && seen_.records != expect_.records) {
        char text[120];
        std::snprintf(text, sizeof text, "it holds %" PRIu64 " records, not the %" PRIu64 " its summary says",
                      seen_.records, expect_.records);
        return bad(text);
    }
    // Each frame proved only its own bytes; this comparison shows that the head and the whole row
    // of frames are those the summary was written for.
    if (checked_ && seen_.checksum != expect_.checksum) return bad("its checksum is not the one its summary says");
    return 0;
}

int MapFileReader::next_record() {
    if (left_ == 0) {
        if (ended_) return 0;
        // Records carry no length of their own, so a caller that read too few fields would shift
        // the records after it. Such a slip shows here, once the frame's count is used up. Before
        // the first frame both pointers are null and equal.
        if (at_ != end_) return bad("a frame of it holds more than its records");
        int r = frame();
        if (r <= 0) return r;
    }
    // Cannot wrap: frame() returns 1 only when the frame has at least one record.
    left_--;
    return 1;
}

MapFileReader::~MapFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

// ---- packets and clocks ----
//
// Each entry is stored against the one before it: the index as the step from
// it, the time as the steps of its seconds and nanoseconds, so that a busy
// trace's entries take a few bytes beside the frame.

void TimeSteps::put(MapFileWriter &out, uint64_t index, const struct timespec &ts) {
    // After index 5 at 1000 s 900 ns, index 7 at 1001 s 100 ns is stored as 2, 1 and -800. The
    // signed steps are folded to 2 and 1599, so the entry takes four bytes. The first entry is a
    // step from zero. Each file needs its own TimeSteps, fed every entry in order.
    out.number(index - index_);
    out.signed_number(int64_t(ts.tv_sec) - sec_);
    out.signed_number(int64_t(ts.tv_nsec) - nsec_);
    index_ = index;
    sec_ = ts.tv_sec;
    nsec_ = ts.tv_nsec;
}

bool TimeSteps::get(MapFileReader &in, uint64_t *index, struct timespec *ts) {
    uint64_t step;
    int64_t dsec, dnsec;
    if (!in.number(&step) || !in.signed_number(&dsec) || !in.signed_number(&dnsec)) return false;
    // the first entry may be at index 0; every later one is past the last
    if ((!first_ && step == 0) || __builtin_add_overflow(index_, step, &index_) ||
        __builtin_add_overflow(sec_, dsec, &sec_) || __builtin_add_overflow(nsec_, dnsec, &nsec_))
        return false;
    // After a false return the sums may be half updated or wrapped, so this object cannot go on to
    // a next entry; the readers answer with bad() and stop.
    first_ = false;
    *index = index_;
    // the nanoseconds as the trace gave them, also when out of range
    ts->tv_sec = time_t(sec_);
    ts->tv_nsec = long(nsec_);
    return true;
}

void PacketFileWriter::put(uint64_t index, const struct timespec &ts, uint32_t wire, int32_t linktype,
                           int8_t direction, const uint8_t *frame, uint32_t caplen) {
    // PacketFileReader::next reads the fields in this same order, and nothing in the record names
    // them, so both must change together.
    steps_.put(out_, index, ts);
    out_.number(wire);
    out_.signed_number(linktype);
    out_.signed_number(direction);
    out_.number(caplen);
    // With no captured bytes frame is not touched and may be null.
    if (caplen) out_.bytes(frame, caplen);
    out_.end_record();
}

int PacketFileReader::next(MappedPacket *packet) {
    const int r = in_.next_record();
    if (r <= 0) return r;
    uint64_t wire, caplen;
    int64_t linktype, direction;
    if (!steps_.get(in_, &packet->index, &packet->ts)) return in_.bad("a packet's index or time is out of order");
    // packets_ comes from the caller, not from this file, so an index that rises properly but lies
    // beyond the trace is still caught.
    if (packet->index >= packets_) return in_.bad("a packet's index is past the trace's count");
    if (!in_.number(&wire) || !in_.signed_number(&linktype) || !in_.signed_number(&direction) ||
        !in_.number(&caplen) || wire > UINT32_MAX)
        return in_.bad("a packet of it is damaged");
    // The ranges are tested on the 64-bit values, before the casts below could turn a wrong number
    // into a valid one.
    if (linktype < INT32_MIN || linktype > INT32_MAX || !trace_link_type_is_known(int(linktype)))
        return in_.bad("a packet has an unknown link type");
    if (direction < TRACE_DIR_UNKNOWN || direction > TRACE_DIR_OTHER) return in_.bad("a packet has an unknown direction");
    // Null when fewer than caplen bytes are left in the frame. A caplen of 0 still gives a pointer
    // into the buffer, so null here means only damage.
    const uint8_t *bytes = in_.take(caplen);
    if (!bytes || caplen > UINT32_MAX) return in_.bad("a packet of it is damaged");
    packet->wire = uint32_t(wire);
    packet->linktype = int32_t(linktype);
    packet->direction = int8_t(direction);
    packet->caplen = uint32_t(caplen);
    // Points into the reader's buffer and is not a copy; a caller that needs the bytes longer must
    // copy them before the next call.
    packet->frame = bytes;
    return 1;
}

int ClockFileReader::next(uint64_t *index, struct timespec *ts) {
    const int r = in_.next_record();
    if (r <= 0) return r;
    if (!steps_.get(in_, index, ts)) return in_.bad("a point of it is out of order");
    if (*index >= packets_) return in_.bad("a point of it is past the trace's count");
    return 1;
}

// ---- what a map came to ----

bool write_file_whole(const std::string &path, const std::string &text) { return cli::write_whole_file(path, text); }

// The summary is a map file of one record, written under a temporary name
// and renamed into place.
bool write_map_summary(const std::string &folder, const MapSummary &s) {
    // The temporary name lies in the same folder, so the rename stays on one file system and
    // replaces the old summary in one step. A reader finds the old one or the whole new one.
    const std::string path = map_summary_file(folder), tmp = path + ".part";
    MapFileWriter out;
    if (!out.open(tmp, MapFileKind::SUMMARY, kNoPartition, uint32_t(s.parts.size()), s.trace)) return false;
    out.number(s.packets);
    out.number(s.refused);
    out.number(uint64_t(s.digits));
    out.number(s.failed);
    out.number(s.range_start);
    // Runs once, for the clock, with the same three fields as each partition below.
    // read_map_summary depends on the clock coming first and the partitions following in order.
    for (const FileCheck *c = &s.clock; c; c = nullptr) {
        out.number(c->records);
        out.number(c->bytes);
        out.bytes(&c->checksum, 8);
    }
    for (const FileCheck &c : s.parts) {
        out.number(c.records);
        out.number(c.bytes);
        out.bytes(&c.checksum, 8);
    }
    out.end_record();
    if (!out.close() || rename(tmp.c_str(), path.c_str()) != 0) {
        // unlink may change errno, and the caller is to see why the close or the rename failed.
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return false;
    }
    return true;
}

bool read_map_summary(const std::string &folder, uint32_t partitions, MapSummary *s, std::string *why) {
    const std::string path = map_summary_file(folder);
    MapFileReader in;
    auto refuse = [&](const std::string &what) {
        *why = path + ": " + what;
        return false;
    };
    // No FileCheck is given, since the summary is where the checks of the other files come from;
    // only its own head and frame checksums vouch for it. No trace is given either: the identity
    // is taken from the head below.
    if (!in.open(path, MapFileKind::SUMMARY, kNoPartition, partitions, nullptr, nullptr)) return refuse(in.why());
    if (in.next_record() != 1) return refuse(in.why().empty() ? "it holds nothing" : in.why());
    uint64_t digits, failed;
    // The limits hold digits to a nanosecond's nine, failed to 0 or 1, and range_start to what a
    // signed 64-bit offset can hold. On a refusal s may already be partly filled.
    if (!in.number(&s->packets) || !in.number(&s->refused) || !in.number(&digits) || !in.number(&failed) ||
        !in.number(&s->range_start) || digits > 9 || failed > 1 || s->range_start > uint64_t(INT64_MAX))
        return refuse("it is damaged");
    s->digits = int(digits);
    s->failed = failed != 0;
    s->trace = in.trace();
    s->parts.assign(partitions, FileCheck());
    uint64_t packets = 0;
    // Turn 0 is the clock and turn k is partition k - 1, as they were written. Only partitions are
    // added up: for 10 packets, parts of 6 and 4 with 7 clock points pass, while parts of 6 and 3,
    // or 11 clock points, are refused.
    for (uint32_t k = 0; k <= partitions; k++) {
        FileCheck &c = k == 0 ? s->clock : s->parts[k - 1];
        if (!in.number(&c.records) || !in.number(&c.bytes) || !in.bytes(&c.checksum, 8))
            return refuse("it is damaged");
        if (k > 0 && __builtin_add_overflow(packets, c.records, &packets)) return refuse("its counts are damaged");
    }
    // every packet went to one partition, and the clock moves at most once a packet
    if (packets != s->packets || s->clock.records > s->packets) return refuse("its counts do not add up");
    // This call is what reads the end frame and runs its checks. Bytes left in the record give -1,
    // a second record gives 1, and only 0 says the summary ended where it should.
    const int end = in.next_record();
    if (end != 0) return refuse(end < 0 ? in.why() : "it holds more than a summary");
    return true;
}

}  // namespace bastion

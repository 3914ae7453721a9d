// The files a map hands to the reduces. A map reads one trace and hands every
// packet on to the partition that owns its flow, as -j's reader hands it to a
// worker; a reduce runs one partition's packets of every trace, in trace
// order, through the flow manager and the identification library; a merge
// prints the reduces' flow lines in the order of one process.
//
// A map folder holds
//   part-KKKK   the packets of partition K, each with its index among the
//               trace's packets (after the filter),
//   clock       every index at which the trace's clock (the largest time so
//               far) moves forward, with the new time: a partition expires its
//               flows at these packets, as one process would, though it holds
//               none of them,
//   summary     what the reading came to (of the whole trace, or of one
//               byte range of it, numbered from the range's first packet), and the count, length and checksum
//               of every other file (removed before the map writes anything,
//               written last: its presence says the map is whole).
// A job folder holds per partition K reduced-KKKK: the partition's flow lines
// with their order keys, and its counts (workers.h has that format).
//
// Every map file is framed the same way: a head that names the kind of file,
// the version, the partition and the count of partitions, and the trace
// (its name, size and modification time); then frames of records, each with
// its length, its count of records and a checksum; then an empty frame that
// ends the file. A reader takes nothing it has not checked.
#ifndef BASTION_MAP_FILES_H
#define BASTION_MAP_FILES_H

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plover.h"

namespace bastion {

std::string map_folder(const std::string &job, size_t trace);
std::string part_file(const std::string &folder, unsigned partition);
std::string clock_file(const std::string &folder);
std::string map_summary_file(const std::string &folder);
std::string reduced_file(const std::string &job, unsigned partition);

// A 64-bit checksum of n bytes, continued from seed.
uint64_t checksum64(const void *p, size_t n, uint64_t seed);

// Which trace a file was made of: its name as given, its size and its
// modification time (all zero but the name when it is not a file).
struct TraceIdentity {
    std::string name;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    uint32_t mtime_nsec = 0;
    bool operator==(const TraceIdentity &o) const {
        return name == o.name && size == o.size && mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec;
    }
    bool operator!=(const TraceIdentity &o) const { return !(*this == o); }
};
TraceIdentity trace_identity(const std::string &name);
// A list of them as bytes, and back (false when damaged).
std::string identities_bytes(const std::vector<TraceIdentity> &ids);
bool identities_from(const std::string &bytes, std::vector<TraceIdentity> *ids);

// What a map file holds.
enum class MapFileKind : uint8_t { PACKETS = 'p', CLOCK = 'c', SUMMARY = 's' };
constexpr uint32_t kNoPartition = UINT32_MAX;   // the clock and the summary

// What a reader must find a whole file to be.
struct FileCheck {
    uint64_t records = 0;
    uint64_t bytes = 0;
    uint64_t checksum = 0;
};

// Writes a map file: the head, then the records in frames.
class MapFileWriter {
public:
    bool open(const std::string &path, MapFileKind kind, uint32_t partition, uint32_t partitions,
              const TraceIdentity &trace);   // false with errno
    // a record's bytes, through these; end_record() after each
    void bytes(const void *p, size_t n) { payload_.append(static_cast<const char *>(p), n); }
    void number(uint64_t v) {
        char b[10];
        size_t n = 0;
        while (v >= 0x80) {
            b[n++] = char(v | 0x80);
            v >>= 7;
        }
        b[n++] = char(v);
        payload_.append(b, n);
    }
    void signed_number(int64_t v) { number(uint64_t(v) << 1 ^ uint64_t(v >> 63)); }
    void end_record() {
        records_++;
        if (payload_.size() >= (1 << 16)) frame();
    }
    bool close();   // false with errno when anything failed
    const FileCheck &check() const { return check_; }   // after close
    ~MapFileWriter();

private:
    void frame();
    void put(const void *p, size_t n);
    FILE *f_ = nullptr;
    std::string payload_;
    uint32_t records_ = 0;
    FileCheck check_;
    bool ok_ = true;
    int err_ = 0;
};

// Reads a map file written by MapFileWriter: its head must say what the
// caller expects, and the file must be what the summary says (its count of
// records, its length and its checksum). A frame is checked whole before a
// record of it is given out.
class MapFileReader {
public:
    // false with why() when it cannot be opened or its head is not the one expected
    bool open(const std::string &path, MapFileKind kind, uint32_t partition, uint32_t partitions,
              const TraceIdentity *trace, const FileCheck *expect);
    // begins the next record: 1, 0 at the end of the file (when it is whole), -1 with why()
    int next_record();
    // the record's fields: false when it ends short
    bool bytes(void *p, size_t n) {
        if (size_t(end_ - at_) < n) return false;
        std::memcpy(p, at_, n);
        at_ += n;
        return true;
    }
    const uint8_t *take(size_t n) {
        if (size_t(end_ - at_) < n) return nullptr;
        const uint8_t *p = at_;
        at_ += n;
        return p;
    }
    bool number(uint64_t *v) {
        uint64_t x = 0;
        for (unsigned shift = 0; shift < 64 && at_ < end_; shift += 7) {
            const uint8_t b = *at_++;
            if (shift == 63 && b > 1) return false;
            x |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                *v = x;
                return true;
            }
        }
        return false;
    }
    bool signed_number(int64_t *v) {
        uint64_t u;
        if (!number(&u)) return false;
        *v = int64_t(u >> 1) ^ -int64_t(u & 1);
        return true;
    }
    // a record that broke a rule of its kind
    int bad(const char *what) {
        why_ = what;
        return -1;
    }
    const TraceIdentity &trace() const { return trace_; }
    const std::string &why() const { return why_; }
    ~MapFileReader();

private:
    bool read_exactly(void *p, size_t n);
    bool fail(const std::string &what) {
        why_ = what;
        return false;
    }
    int frame();
    int fd_ = -1;
    bool regular_ = false;
    bool checked_ = false;   // against a summary
    FileCheck expect_;
    FileCheck seen_;
    std::string buf_;
    const uint8_t *at_ = nullptr, *end_ = nullptr;
    uint32_t left_ = 0;   // records of the frame in hand
    bool ended_ = false;
    TraceIdentity trace_;
    std::string why_;
};

// An index and a time, each entry stored as the steps from the one before;
// the indexes rise.
class TimeSteps {
public:
    void put(MapFileWriter &out, uint64_t index, const struct timespec &ts);
    // false when the steps go backwards or out of range
    bool get(MapFileReader &in, uint64_t *index, struct timespec *ts);

private:
    bool first_ = true;
    uint64_t index_ = 0;
    int64_t sec_ = 0, nsec_ = 0;
};

// One packet as a map hands it on: the bytes of the frame the reduce needs.
struct MappedPacket {
    uint64_t index = 0;   // among the trace's packets
    struct timespec ts {};
    uint32_t wire = 0;
    int32_t linktype = 0;
    int8_t direction = 0;
    uint32_t caplen = 0;
    const uint8_t *frame = nullptr;
};

class PacketFileWriter {
public:
    bool open(const std::string &path, uint32_t partition, uint32_t partitions, const TraceIdentity &trace) {
        return out_.open(path, MapFileKind::PACKETS, partition, partitions, trace);
    }
    void put(uint64_t index, const struct timespec &ts, uint32_t wire, int32_t linktype, int8_t direction,
             const uint8_t *frame, uint32_t caplen);
    bool close() { return out_.close(); }
    const FileCheck &check() const { return out_.check(); }

private:
    MapFileWriter out_;
    TimeSteps steps_;
};

class PacketFileReader {
public:
    // packets: the trace's count, above every index
    bool open(const std::string &path, uint32_t partition, uint32_t partitions, const TraceIdentity &trace,
              const FileCheck &expect, uint64_t packets) {
        packets_ = packets;
        return in_.open(path, MapFileKind::PACKETS, partition, partitions, &trace, &expect);
    }
    // 1 with the next packet (its bytes stay valid until the next call), 0 at
    // the end, -1 when the file is damaged (why() says how)
    int next(MappedPacket *packet);
    const std::string &why() const { return in_.why(); }

private:
    MapFileReader in_;
    TimeSteps steps_;
    uint64_t packets_ = 0;
};

// The times at which a trace's clock moves forward.
class ClockFileWriter {
public:
    bool open(const std::string &path, uint32_t partitions, const TraceIdentity &trace) {
        return out_.open(path, MapFileKind::CLOCK, kNoPartition, partitions, trace);
    }
    void put(uint64_t index, const struct timespec &ts) {
        steps_.put(out_, index, ts);
        out_.end_record();
    }
    bool close() { return out_.close(); }
    const FileCheck &check() const { return out_.check(); }

private:
    MapFileWriter out_;
    TimeSteps steps_;
};

class ClockFileReader {
public:
    bool open(const std::string &path, uint32_t partitions, const TraceIdentity &trace, const FileCheck &expect,
              uint64_t packets) {
        packets_ = packets;
        return in_.open(path, MapFileKind::CLOCK, kNoPartition, partitions, &trace, &expect);
    }
    int next(uint64_t *index, struct timespec *ts);   // as PacketFileReader::next
    const std::string &why() const { return in_.why(); }

private:
    MapFileReader in_;
    TimeSteps steps_;
    uint64_t packets_ = 0;
};

// What the map of one trace came to, and what its files must be.
struct MapSummary {
    uint64_t packets = 0;   // handed on (indexes 0 .. packets - 1)
    uint64_t refused = 0;   // by the filter
    int digits = 0;         // the trace's time precision, 0 when it never opened
    bool failed = false;    // the trace could not be opened or read to its end
    // where the range of the trace mapped was planned to begin (0 for a
    // whole trace): a map from further on continues the map before it
    uint64_t range_start = 0;
    TraceIdentity trace;
    FileCheck clock;
    std::vector<FileCheck> parts;   // one per partition
};
bool write_map_summary(const std::string &folder, const MapSummary &s);   // false with errno
// false with why when missing, damaged, or of another count of partitions
bool read_map_summary(const std::string &folder, uint32_t partitions, MapSummary *s, std::string *why);

// A file written under a temporary name and renamed over path when whole.
bool write_file_whole(const std::string &path, const std::string &text);   // false with errno

}  // namespace bastion

#endif

// The files of a cluster run. A map reads one trace and hands every packet
// on to the partition that owns its flow, as -j's reader hands it to a
// worker; a reduce runs one partition's packets of every trace, in trace
// order, through the flow manager and the identification library; a merge
// prints the reduces' flow lines in the order of one process.
//
// A job folder holds, per trace i (in the order given), map-NNNN/ with
//   part-KKKK   the packets of partition K, each with its index among the
//               trace's packets (after the filter),
//   clock       every index at which the trace's clock (the largest time so
//               far) moves forward, with the new time: a partition expires its
//               flows at these packets, as one process would, though it holds
//               none of them,
//   summary     what the reading came to (written last: its presence says the
//               map is whole),
// and per partition K, reduced-KKKK: the partition's flow lines with their
// order keys, and its counts.
#ifndef BASTION_CLUSTER_H
#define BASTION_CLUSTER_H

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "plover.h"

namespace bastion {

std::string map_folder(const std::string &job, size_t trace);
std::string part_file(const std::string &folder, unsigned partition);
std::string clock_file(const std::string &folder);
std::string map_summary_file(const std::string &folder);
std::string reduced_file(const std::string &job, unsigned partition);

// A buffered file of variable-length integers and bytes.
class Output {
public:
    bool open(const std::string &path);   // false with errno
    void bytes(const void *p, size_t n);
    void number(uint64_t v);
    void signed_number(int64_t v) { number(uint64_t(v) << 1 ^ uint64_t(v >> 63)); }
    bool close();   // false with errno when anything failed
    ~Output();

private:
    void drain();
    FILE *f_ = nullptr;
    std::string buf_;
    bool ok_ = true;
    int err_ = 0;
};

class Input {
public:
    bool open(const std::string &path);   // false with errno
    bool at_end() { return at_ == end_ && !fill(); }
    // false when the file ends or holds something else
    bool bytes(void *p, size_t n);
    bool number(uint64_t *v) {
        // most numbers are whole in the buffer: read them straight
        if (end_ - at_ >= 10) {
            uint64_t x = 0;
            for (unsigned shift = 0; shift < 64; shift += 7) {
                unsigned char b = buf_[at_++];
                x |= uint64_t(b & 0x7f) << shift;
                if (!(b & 0x80)) {
                    *v = x;
                    return true;
                }
            }
            return false;
        }
        return slow_number(v);
    }
    bool signed_number(int64_t *v) {
        uint64_t u;
        if (!number(&u)) return false;
        *v = int64_t(u >> 1) ^ -int64_t(u & 1);
        return true;
    }
    bool failed() const { return failed_; }
    ~Input();

private:
    bool fill();
    bool slow_number(uint64_t *v);
    FILE *f_ = nullptr;
    unsigned char buf_[1 << 16];
    size_t at_ = 0, end_ = 0;
    bool failed_ = false;
};

// An index and a time, each entry stored as the steps from the one before.
class Steps {
public:
    void put(Output &out, uint64_t index, const struct timespec &ts);
    bool get(Input &in, uint64_t *index, struct timespec *ts) {
        uint64_t step;
        int64_t dsec, dnsec;
        if (!in.number(&step) || !in.signed_number(&dsec) || !in.signed_number(&dnsec)) return false;
        index_ += step;
        sec_ += dsec;
        nsec_ += dnsec;
        *index = index_;
        // the nanoseconds as the trace gave them, also when out of range
        ts->tv_sec = time_t(sec_);
        ts->tv_nsec = long(nsec_);
        return true;
    }

private:
    uint64_t index_ = 0;
    int64_t sec_ = 0, nsec_ = 0;
};

// One packet as a map hands it on: the bytes of the frame the reduce needs.
struct Fact {
    uint64_t index = 0;   // among the trace's packets
    struct timespec ts {};
    uint32_t wire = 0;
    int32_t linktype = 0;
    int8_t direction = 0;
    uint32_t caplen = 0;
    const uint8_t *frame = nullptr;
};

class FactWriter {
public:
    bool open(const std::string &path) { return out_.open(path); }
    void put(uint64_t index, const struct timespec &ts, uint32_t wire, int32_t linktype, int8_t direction,
             const uint8_t *frame, uint32_t caplen);
    bool close() { return out_.close(); }

private:
    Output out_;
    Steps steps_;
};

class FactReader {
public:
    bool open(const std::string &path) { return in_.open(path); }
    // 1 with the next packet (its bytes stay valid until the next call), 0 at
    // the end, -1 when the file is damaged
    int next(Fact *fact);

private:
    Input in_;
    Steps steps_;
    std::string frame_;
};

// The times at which a trace's clock moves forward.
class ClockWriter {
public:
    bool open(const std::string &path) { return out_.open(path); }
    void put(uint64_t index, const struct timespec &ts);
    bool close() { return out_.close(); }

private:
    Output out_;
    Steps steps_;
};

class ClockReader {
public:
    bool open(const std::string &path) { return in_.open(path); }
    int next(uint64_t *index, struct timespec *ts) {   // as FactReader::next
        if (in_.at_end()) return in_.failed() ? -1 : 0;
        return steps_.get(in_, index, ts) ? 1 : -1;
    }

private:
    Input in_;
    Steps steps_;
};

// What the map of one trace came to.
struct MapSummary {
    uint64_t packets = 0;   // handed on (indexes 0 .. packets - 1)
    uint64_t refused = 0;   // by the filter
    int digits = 0;         // the trace's time precision, 0 when it never opened
    bool failed = false;    // the trace could not be opened or read to its end
};
bool write_map_summary(const std::string &folder, const MapSummary &s);   // false with errno
bool read_map_summary(const std::string &folder, MapSummary *s);          // false when missing or damaged

// A file written under a temporary name and renamed over path when whole.
bool write_file_whole(const std::string &path, const std::string &text);   // false with errno

}  // namespace bastion

#endif

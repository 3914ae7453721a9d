// Worker processes for bastion -j N. One process reads the traces and hands
// each packet to the worker that owns its flow; every worker has its own
// flow-naming handle, driven by its one thread, and also sees
// the time of every packet, so that its flows expire at the same packet as
// they would in one process. A merging process puts the workers' flow lines
// back into the order one process would print them in.
#ifndef BASTION_WORKERS_H
#define BASTION_WORKERS_H

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plover.h"

namespace bastion {

// Where a flow line goes among those of all workers: after the packet at
// which it left the flow table (tick), by its expiry list in the flow
// manager's order (rank), then by the packet that last refreshed it.
struct LineKey {
    uint64_t tick;
    uint64_t rank;
    uint64_t refresh;
};
inline bool operator<(const LineKey &a, const LineKey &b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.refresh < b.refresh;
}
constexpr uint64_t kFinalTick = UINT64_MAX;   // the drain after the last packet


// How the reader's reading ended, for the summary: the workers learn it with
// the last batch.
struct ReadEnd {
    uint64_t refused = 0;   // packets the filter refused
    int32_t stop = 0;       // why it stopped early (bastion's Stop), 0 for none
    int32_t signal = 0;     // the signal that stopped it
    bool failed = false;    // a trace could not be read
    bool failed_at_once = false;   // the first, before its first packet
};

// Batches of packets in memory shared by the reader and the workers. Created
// before the processes fork.
class PacketFeed {
public:
    static PacketFeed *create(unsigned workers);   // null when memory ran out
    void destroy();

    // The reader's side: hands the packet to the worker that owns its flow
    // (both directions of a flow, and the ICMP errors and time-exceeded
    // messages that quote it, have the same owner). digits: the time
    // precision of the flow lines from this packet on. prompt: the packet is
    // handed on at once instead of with a full batch (a live capture), and
    // its workers send their lines on at once. False once a worker is gone
    // (alive() said so).
    bool push(plover_packet_t *packet, int digits, bool prompt, uint32_t input);
    // after the last packet, with the final time precision
    bool finish(int digits, const ReadEnd &end);

    // A worker's side: the next packet. Returns 1 with info.own set when
    // this worker owns it (then packet holds it), 1 with info.own clear when
    // it only learns its time, 0 after the last packet, -1 when the reader is
    // gone. After the last packet info.end says how the reading ended.
    struct Info {
        struct timespec ts;
        bool own;
        bool prompt;
        int digits;
        uint32_t input;
        ReadEnd end;
    };
    int next(unsigned me, plover_packet_t *packet, Info *info) {
        if (at_ < count_) {
            const uint32_t i = at_++;
            const Entry &e = entries_[i];
            info->ts = times_[i];
            info->own = e.owner == me;
            info->prompt = e.prompt;
            info->digits = e.digits;
            info->input = e.input;
            if (info->own)
                trace_construct_captured_packet(packet, plover_linktype_t(e.linktype), frames_ + e.offset, e.caplen,
                                                e.wire, info->ts, plover_direction_t(e.direction));
            return 1;
        }
        return next_batch(me, packet, info);
    }

    // Whether a worker has taken every packet of the batch it holds.
    bool drained() const { return at_ == count_; }

    // Counts that a worker publishes for the reader's progress line.
    void set_flows(unsigned me, uint64_t flows);
    uint64_t flows() const;

    // Called while waiting, now and then: false when the other side is gone.
    bool (*alive)(void *) = nullptr;
    void *alive_arg = nullptr;

private:
    struct Shared;
    // One packet of a batch; its time is kept apart, as every worker reads it.
    struct Entry {
        uint32_t offset;   // of its bytes in the batch
        uint32_t caplen;
        uint32_t wire;
        int32_t linktype;
        int8_t direction;
        uint8_t owner;
        uint8_t digits;
        bool prompt;
        uint32_t input;   // the trace's place among the traces
    };
    bool publish(bool last);
    bool wait_free();
    int next_batch(unsigned me, plover_packet_t *packet, Info *info);
    Shared *sh_ = nullptr;
    size_t bytes_ = 0;
    unsigned workers_ = 0;
    uint64_t batch_ = 0;    // the reader's batch, or a worker's
    // a worker's batch: held until it has taken every packet of it
    bool holding_ = false;
    uint32_t at_ = 0;
    uint32_t count_ = 0;
    const struct timespec *times_ = nullptr;
    const Entry *entries_ = nullptr;
    const uint8_t *frames_ = nullptr;
};

// What a worker sends the merging process, through a pipe, and a reduce
// writes into its reduced file: a head (the format's version, which of how
// many sources this is, and the traces it read), the lines (each with its
// flow's IPFIX records when the run exports) and watermarks, the summary,
// and an end with the count and checksum of every byte before.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    // first of all: source of sources, and the traces read (opaque bytes)
    void begin(uint32_t source, uint32_t sources, const std::string &traces);
    // records: the flow's IPFIX records beside its text (which is empty
    // with -q), or null when the run does not export
    void line(const LineKey &key, const std::string &text, const std::string *records = nullptr);
    // every line of a tick up to this one has been sent
    void watermark(uint64_t tick);
    void summary(const std::string &blob);
    // the merging process writes each line out at once from now on
    void prompt();
    // last of all, after the summary
    void end();
    bool flush();   // false when the pipe is gone

private:
    void put(const void *p, size_t n);
    void sealed(size_t from);   // the message that starts at buf_[from] is whole
    int fd_;
    std::string buf_;
    uint64_t bytes_ = 0;
    uint64_t sum_ = 0;
    bool ok_ = true;
};

// What the merging process took from its sources.
struct MergeInput {
    std::vector<std::string> summaries;   // one per source, once it has ended whole
    std::string traces;                   // the traces the sources read (all the same)
    std::string damage;                   // why a source was refused: the merge stopped there
    int source = -1;                      // the one refused
    bool cut = false;                     // it only ended short (then the others' lines went on)
};

// The IPFIX records beside the lines, for a merge that exports: every line
// must carry records that check accepts, and take has them of each line as
// it goes out.
struct MergeRecords {
    bool (*check)(const std::string &records, void *arg);
    void (*take)(const std::string &records, void *arg);
    void *arg;
};

// The merging process: reads the sources and writes their lines to out in key
// order as soon as no source can send an earlier one, flushing each when
// prompt is set or a source asked for it. A source that breaks the format, or
// whose traces differ from another's or are refused by accept (when given),
// stops the merge with in->damage set. False (with errno) when writing failed.
// With out null, the sources are only checked (records too, none taken).
bool merge_lines(const std::vector<int> &fds, FILE *out, bool prompt, MergeInput *in,
                 bool (*accept)(const std::string &traces, void *arg) = nullptr, void *accept_arg = nullptr,
                 const MergeRecords *records = nullptr);

}  // namespace bastion

#endif

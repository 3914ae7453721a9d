// bastion -j N over files read in byte ranges. The ranges of all the traces,
// in order, are numbered; reader r reads ranges r, r+R, ... and writes each
// packet only into the ring of the worker that owns its flow, and once, into
// a stream every worker reads, the points of the range where its clock (the
// latest time since the range began) moves forward; each packet says how many
// points come before it. A worker takes the ranges in order, each from its
// reader's ring: the clock entering a range is the one it reached by the
// ranges before, so a point of the range moves its clock only when it is
// later than that, and its flows end at the same packet as in one process.
// Reader and workers sleep on futexes when there is nothing to take or no
// room. A range whose start was found by a search is taken only
// when it begins where the range before it ended (the exactness rule); else
// its reader reads it again from there and the workers skip the first try.
#include "ranges.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <linux/futex.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_output.h"
#include "cli_signals.h"
#include "filter.h"
#include "jobs.h"
#include "output.h"
#include "plover.h"
#include "progress.h"
#include "ravelin_flows.h"
#include "reading.h"
#include "run.h"
#include "summary.h"
#include "tessel.h"
#include "workers.h"

namespace bastion {

bool ranges_apply(const Run &run) {
    if (run.opt.count || run.opt.duration > 0) return false;
    for (const std::string &uri : run.opt.uris) {
        const size_t colon = uri.find(':');
        const std::string data = colon == std::string::npos ? uri : uri.substr(colon + 1);
        if (uri == "-" || data == "-" || uri.rfind("pcapint:", 0) == 0) return false;
        // a pipe or a device is read once, as it comes: only a regular file is opened again
        struct stat st;
        const std::string &path = stat(uri.c_str(), &st) == 0 ? uri : data;
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    }
    return true;
}

namespace {

// ---- the rings: one per (reader, worker), written by the reader alone ----

enum : uint8_t { REC_BEGIN = 1, REC_PACKET, REC_SYNC, REC_END };

// Every record begins with a word: its length (a multiple of 8) and kind. A
// word of 0 says the rest of the ring is skipped.
inline uint32_t rec_word(uint8_t kind, uint32_t len) { return (uint32_t(kind) << 24) | len; }
inline uint8_t rec_kind(uint32_t w) { return uint8_t(w >> 24); }
inline uint32_t rec_len(uint32_t w) { return w & 0xffffff; }

struct BeginRec {
    uint32_t word;
    int32_t digits;      // the time precision of the range's trace
    uint64_t range;
    uint32_t attempt;
    uint8_t proven, walked, pad[2];
    int64_t first;
};
struct PacketRec {
    uint32_t word;
    uint32_t nsec;
    uint64_t index;
    int64_t sec;
    uint32_t wire;
    uint32_t caplen;
    int32_t linktype;
    int8_t direction;
    uint8_t pad[3];
    uint64_t clocks;   // the clock points before it in its reader's stream
};
// The clock points so far, for a worker that has no packet of the range to
// wait for while the stream's reader waits for it to take them.
struct SyncRec {
    uint32_t word;
    uint32_t pad;
    uint64_t clocks;
};
// A point where a range's clock moves forward, in the reader's one stream
// of them that every worker reads.
struct ClockPoint {
    uint64_t index;
    int64_t sec;
    double seconds;   // the time as the clock reads it, so that a worker need not work it out again
    uint32_t nsec;
    uint32_t pad;
};
struct EndRec {
    uint32_t word;
    int32_t signal;        // the signal that stopped it, 0 for none
    uint64_t range;
    uint64_t packets;      // let through the filter: the numbers the range used
    uint64_t refused;
    uint8_t accepted;      // else the workers skipped it and it is read again
    uint8_t stopped;       // a signal stopped the reading in it
    uint8_t failed;        // it failed: the reading ends there
    uint8_t pad[5];
    uint64_t clocks;       // the clock points of it and all before, in its reader's stream
    trace_range_report_t report;
};

inline uint32_t round8(uint32_t n) { return (n + 7) & ~7u; }

// The largest record the trace readers take (and so the most a handle may
// need of a packet).
constexpr uint64_t kLargestRecord = 262144;

// A word a process sleeps on until another moves it: who waits says so
// first, so that who moves it wakes only sleepers.
struct Bell {
    std::atomic<uint32_t> rung;
    std::atomic<uint32_t> sleepers;
    void ring() {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_relaxed) == 0) return;
        rung.fetch_add(1, std::memory_order_seq_cst);
        syscall(SYS_futex, &rung, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    }
};

struct alignas(64) Cursor {
    std::atomic<uint64_t> v;
    Bell bell;
    void store(uint64_t x) {
        v.store(x, std::memory_order_release);
        bell.ring();
    }
};

// What a reader proved of a range, for the readers of the ranges after it.
struct alignas(64) Final {
    std::atomic<uint32_t> ready;
    Bell bell;
    uint8_t ended;   // the reading ended at it or before
    trace_range_report_t report;
};

struct Shared {
    std::atomic<int32_t> stop_signal;   // the main process was stopped by it
    int32_t end_stop;                   // how worker 0 saw the reading end (Stop)
    int32_t end_signal;
    int32_t end_failed;                 // a trace failed or could not be opened
    uint8_t pad[48];
};

// Spins a little, then sleeps on the bell until it rings, asking now and
// then whether to go on.
template <typename Ready>
bool wait_until(Ready ready, Bell &bell, pid_t parent) {
    for (int i = 0; i < 64; i++) {
        if (ready()) return true;
        __builtin_ia32_pause();
    }
    for (;;) {
        bell.sleepers.fetch_add(1, std::memory_order_seq_cst);
        const uint32_t rung = bell.rung.load(std::memory_order_seq_cst);
        if (ready()) {
            bell.sleepers.fetch_sub(1, std::memory_order_relaxed);
            return true;
        }
        struct timespec most = {0, 50000000};
        syscall(SYS_futex, &bell.rung, FUTEX_WAIT, rung, &most, nullptr, 0);
        bell.sleepers.fetch_sub(1, std::memory_order_relaxed);
        if (ready()) return true;
        if (getppid() != parent) return false;
    }
}

struct alignas(64) Count {
    std::atomic<uint64_t> v;
};

// One range of one trace, in the order of all.
struct RangeJob {
    uint32_t file;
    uint64_t file_first;   // the number of the file's first range
    trace_range_t range;
    int digits;
};

struct Plan {
    std::vector<RangeJob> ranges;
    int open_failed = -1;   // the first file that could not be opened (then not read)
    unsigned readers = 0, workers = 0;
    uint64_t ring = 0;      // bytes of each ring
    // the mapping
    uint8_t *base = nullptr;
    size_t bytes = 0;
    Shared *shared = nullptr;
    Final *finals = nullptr;
    Cursor *heads = nullptr;   // [reader * workers + worker]
    Cursor *tails = nullptr;
    uint64_t points = 0;          // clock points in each reader's stream
    Cursor *clock_heads = nullptr;   // [reader]
    Cursor *clock_tails = nullptr;   // [reader * workers + worker]
    Count *counts = nullptr;   // for the progress line: each reader's packets and bytes, each worker's flows
    int64_t size = 0;          // of every trace
    // each reader's rings, then its stream of clock points, in a mapping of
    // its own: the readers fault their pages in side by side, not in turn
    // behind one lock of a mapping they all share
    std::vector<uint8_t *> own;
    size_t own_bytes = 0;
    uint8_t *ring_of(unsigned r, unsigned w) const { return own[r] + uint64_t(w) * ring; }
    ClockPoint *clocks_of(unsigned r) const { return reinterpret_cast<ClockPoint *>(own[r] + uint64_t(workers) * ring); }
    void unmap() {
        for (uint8_t *o : own) munmap(o, own_bytes);
        own.clear();
        if (base) munmap(base, bytes);
        base = nullptr;
    }
};

// Maps the pages of a shared mapping that this process writes through, over
// and over, with one call and not a fault each (each process has its own page
// tables: a parent's faults do not reach its children). A kernel without it
// faults them as it goes.
void populate_for_writing(void *at, size_t bytes) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    madvise(at, bytes, MADV_POPULATE_WRITE);
}

// The reader's side of its rings.
class RingWriter {
public:
    RingWriter(const Plan &p, unsigned r, pid_t parent) : p_(p), r_(r), parent_(parent), clocks_(p.clocks_of(r)), head_(p.workers, 0), tail_(p.workers, 0), told_(p.workers, 0), faulted_(p.workers, 0) {}
    // room for len bytes in worker w's ring; false when the main process is gone
    uint8_t *reserve(unsigned w, uint32_t len) {
        uint64_t &h = head_[w];
        const uint64_t off = h % p_.ring;
        uint64_t need = len;
        if (p_.ring - off < len) need += p_.ring - off;
        if (h + need - tail_[w] > p_.ring) {
            tail_[w] = p_.tails[idx(w)].v.load(std::memory_order_acquire);
            if (h + need - tail_[w] > p_.ring) {
                publish();
                Cursor &t = p_.tails[idx(w)];
                if (!wait_until([&] { return h + need - t.v.load(std::memory_order_acquire) <= p_.ring; }, t.bell,
                                parent_))
                    _exit(1);
                tail_[w] = t.v.load(std::memory_order_acquire);
            }
        }
        uint8_t *ring = p_.ring_of(r_, w);
        if (h + need > faulted_[w]) fault_in(w, h + need);
        if (p_.ring - off < len) {
            uint32_t zero = 0;
            std::memcpy(ring + off, &zero, 4);
            h += p_.ring - off;
        }
        return ring + h % p_.ring;
    }
    void commit(unsigned w, uint32_t len) { head_[w] += len; }
    void put(unsigned w, const void *rec, uint32_t len) {
        std::memcpy(reserve(w, len), rec, len);
        commit(w, len);
    }
    void put_all(const void *rec, uint32_t len, unsigned except = ~0u) {
        for (unsigned w = 0; w < p_.workers; w++)
            if (w != except) put(w, rec, len);
    }
    // a point of the clock, for every worker (the process ends when the
    // main process is gone while it waits for room)
    void clock(const ClockPoint &c) {
        if (clock_head_ - clock_tail_ >= p_.points) {
            clock_tail_ = slowest();
            if (clock_head_ - clock_tail_ >= p_.points) {
                // a worker with no packet of the range to come takes the
                // points so far
                SyncRec sync{rec_word(REC_SYNC, sizeof(SyncRec)), 0, clock_head_};
                put_all(&sync, sizeof sync);
                publish();
                Bell &bell = p_.clock_tails[idx(0)].bell;
                if (!wait_until([&] { return clock_head_ - slowest() < p_.points; }, bell, parent_)) _exit(1);
                clock_tail_ = slowest();
            }
        }
        if (clock_head_ >= clock_faulted_) {
            const uint64_t to = std::min(p_.points, clock_faulted_ + kFaultStep / sizeof(ClockPoint));
            if (to > clock_faulted_)
                populate_for_writing(clocks_ + clock_faulted_, (to - clock_faulted_) * sizeof(ClockPoint));
            clock_faulted_ = to < p_.points ? to : UINT64_MAX;
        }
        clocks_[clock_head_ % p_.points] = c;
        clock_head_++;
    }
    // the clock points written so far
    uint64_t clocks() const { return clock_head_; }
    // the points first, then the records that count on them
    void publish() {
        if (clock_head_ != clock_told_) {
            p_.clock_heads[r_].store(clock_head_);
            clock_told_ = clock_head_;
        }
        for (unsigned w = 0; w < p_.workers; w++)
            if (head_[w] != told_[w]) {
                p_.heads[idx(w)].store(head_[w]);
                told_[w] = head_[w];
            }
    }

private:
    // The pages of a ring (and of the stream of clock points) are mapped a
    // step ahead of its head, the first time round only: a deep ring costs
    // only the pages its worker's packets come to fill.
    static constexpr uint64_t kFaultStep = uint64_t(256) << 10;
    void fault_in(unsigned w, uint64_t upto) {
        uint64_t &done = faulted_[w];
        const uint64_t to = std::min(p_.ring, std::max(upto, done + kFaultStep));
        if (to > done) populate_for_writing(p_.ring_of(r_, w) + done, to - done);
        // once round, every page is there
        done = to < p_.ring ? to : UINT64_MAX;
    }
    size_t idx(unsigned w) const { return size_t(r_) * p_.workers + w; }
    uint64_t slowest() const {
        uint64_t t = UINT64_MAX;
        for (unsigned w = 0; w < p_.workers; w++)
            t = std::min(t, p_.clock_tails[idx(w)].v.load(std::memory_order_acquire));
        return t;
    }
    const Plan &p_;
    unsigned r_;
    pid_t parent_;
    ClockPoint *clocks_;
    std::vector<uint64_t> head_, tail_, told_, faulted_;
    uint64_t clock_head_ = 0, clock_tail_ = 0, clock_told_ = 0;
    uint64_t clock_faulted_ = 0;   // points of the stream whose pages are mapped, the first time round
};

// A worker's side of one reader's ring.
class RingReader {
public:
    RingReader(const Plan &p, unsigned r, unsigned w)
        : p_(p), ring_(p.ring_of(r, w)), cur_(size_t(r) * p.workers + w), r_(r), clocks_(p.clocks_of(r)) {}
    // the clock points from the stream's tail on before its position upto
    // that lie one after another (in *at), as many as there are; a record
    // that names upto comes after the points before it
    size_t clock_span(uint64_t upto, const ClockPoint **at) {
        if (clock_tail_ >= upto) return 0;
        if (clock_head_ < upto) {
            clock_head_ = p_.clock_heads[r_].v.load(std::memory_order_acquire);
            if (clock_head_ < upto) _exit(1);
        }
        const uint64_t off = clock_tail_ % p_.points;
        *at = &clocks_[off];
        return size_t(std::min(upto - clock_tail_, p_.points - off));
    }
    // the stream's writer may write over them now
    void clock_pop(size_t n) {
        const uint64_t before = clock_tail_;
        clock_tail_ += n;
        if ((before >> 10) != (clock_tail_ >> 10)) tell_clock();
    }
    // the next record, or null when none has come yet
    const uint8_t *peek() {
        for (;;) {
            if (tail_ == head_) {
                head_ = p_.heads[cur_].v.load(std::memory_order_acquire);
                if (tail_ == head_) return nullptr;
            }
            const uint8_t *rec = ring_ + tail_ % p_.ring;
            uint32_t word;
            std::memcpy(&word, rec, 4);
            if (word != 0) return rec;
            tail_ += p_.ring - tail_ % p_.ring;
        }
    }
    void pop(const uint8_t *rec) {
        uint32_t word;
        std::memcpy(&word, rec, 4);
        tail_ += rec_len(word);
        if (++popped_ % 256 == 0) release();
    }
    void release() {
        if (tail_ != told_) p_.tails[cur_].store(tail_);
        told_ = tail_;
        tell_clock();
    }
    // one bell for all the readers of a stream: its writer waits for the slowest
    void tell_clock() {
        p_.clock_tails[cur_].v.store(clock_tail_, std::memory_order_release);
        p_.clock_tails[size_t(r_) * p_.workers].bell.ring();
    }
    Bell &bell() const { return p_.heads[cur_].bell; }

private:
    const Plan &p_;
    const uint8_t *ring_;
    size_t cur_;
    unsigned r_;
    const ClockPoint *clocks_;
    uint64_t clock_head_ = 0, clock_tail_ = 0;
    uint64_t head_ = 0, tail_ = 0, told_ = 0;
    uint64_t popped_ = 0;
};

// Whether the range whose report this is may be taken, after the accepted
// ranges of its file before it; else *what says where to read it again.
bool range_is_right(const std::vector<trace_range_report_t> &before, const trace_range_report_t &rep,
                    trace_range_reread_t *what) {
    std::vector<trace_range_report_t> all(before);
    all.push_back(rep);
    trace_range_reread_t w;
    if (trace_ranges_next_reread(all.data(), all.size(), &w) && w.index == before.size()) {
        *what = w;
        return false;
    }
    return true;
}




// The bytes of the range up to at: a range's last record may run on into the
// next, whose bytes are counted there.
uint64_t range_bytes(const trace_range_t &range, int64_t at) {
    return uint64_t(std::max<int64_t>(0, std::min(at, range.end) - range.start));
}

[[noreturn]] void reader_main(Run &run, const Plan &p, unsigned me, pid_t parent) {
    // each range opens its trace anew: its buffers come back from the heap
    // instead of fresh pages, each zeroed on first touch
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    RingWriter out(p, me, parent);
    // its rings and its stream of clock points are mapped as they fill
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        _exit(1);
    }
    const unsigned workers = p.workers;
    const bool progress = p.counts != nullptr;
    uint64_t read = 0, bytes = 0;   // of the ranges done, for the progress line
    auto stop_signal = [&]() -> int {
        if (cli::stop_requested()) return cli::stop_signal;
        return p.shared->stop_signal.load(std::memory_order_relaxed);
    };
    for (uint64_t g = me; g < p.ranges.size(); g += p.readers) {
        const RangeJob &job = p.ranges[g];
        const char *uri = run.opt.uris[job.file].c_str();
        int64_t from = -1;
        bool walk = false;
        for (uint32_t attempt = 0;; attempt++) {
            plover_range_t *rr = trace_range_open(uri, &job.range, from, walk);
            if (!rr) {
                std::fprintf(stderr, "bastion: out of memory\n");
                _exit(1);
            }
            BeginRec b{};
            const trace_range_report_t *sync = trace_range_get_report(rr);
            b.word = rec_word(REC_BEGIN, sizeof b);
            b.digits = job.digits;
            b.range = g;
            b.attempt = attempt;
            b.proven = sync->proven;
            b.walked = sync->walked;
            b.first = sync->first;
            out.put_all(&b, sizeof b);
            EndRec e{};
            e.word = rec_word(REC_END, sizeof e);
            e.range = g;
            uint64_t index = 0;
            double clock = 0;   // the latest time since the range began
            std::string filter_why;
            bool filter_failed = false;
            int got = 0;
            if (!trace_range_is_err(rr)) {
                for (;;) {
                    if (const int sig = stop_signal()) {
                        e.stopped = 1;
                        e.signal = sig;
                        break;
                    }
                    if ((got = trace_range_read_packet(rr, packet)) <= 0) break;
                    if (run.filter) {
                        const int take = run.filter->matches(packet, &filter_why);
                        if (take < 0) {
                            filter_failed = true;
                            break;
                        }
                        // a refused packet has no number: one process
                        // numbers only the packets its filter lets through
                        if (take == 0) {
                            e.refused++;
                            continue;
                        }
                    }
                    const rvl_flows_share_t sh = rvl_flows_packet_share(packet, workers);
                    uint32_t n = sh.need;
                    if (n > p.ring / 2 - 64) n = uint32_t(p.ring / 2 - 64);
                    const struct timespec ts = trace_get_timespec(packet);
                    const uint32_t len = round8(uint32_t(sizeof(PacketRec)) + n);
                    uint8_t *at = out.reserve(sh.owner, len);
                    PacketRec rec;
                    rec.word = rec_word(REC_PACKET, len);
                    rec.nsec = uint32_t(ts.tv_nsec);
                    rec.index = index;
                    rec.sec = ts.tv_sec;
                    rec.wire = uint32_t(trace_get_wire_length(packet));
                    rec.caplen = n;
                    rec.linktype = int32_t(sh.linktype);
                    rec.direction = int8_t(trace_get_direction(packet));
                    std::memset(rec.pad, 0, sizeof rec.pad);
                    rec.clocks = out.clocks();
                    std::memcpy(at, &rec, sizeof rec);
                    if (n) std::memcpy(at + sizeof rec, sh.frame, n);
                    out.commit(sh.owner, len);
                    // the owner moves its clock on the packet itself
                    const double seconds = tsl_seconds(ts);
                    if (tsl_clock_advance(&clock, seconds)) out.clock({index, ts.tv_sec, seconds, uint32_t(ts.tv_nsec), 0});
                    index++;
                    // in large steps: a worker woken for a few packets
                    // only goes back to sleep
                    if ((index & 4095) == 0) {
                        out.publish();
                        if (progress) {
                            p.counts[2 * me].v.store(read + index + e.refused, std::memory_order_relaxed);
                            p.counts[2 * me + 1].v.store(
                                bytes + range_bytes(job.range, trace_range_packet_offset(rr)),
                                std::memory_order_relaxed);
                        }
                    }
                }
            }
            e.packets = index;
            e.clocks = out.clocks();
            e.report = *trace_range_get_report(rr);
            if (trace_range_is_err(rr) || got < 0) e.report.failed = true;
            // the ranges of the file before this one, as they were taken
            bool ended_before = false;
            std::vector<trace_range_report_t> before;
            if (g > 0) {
                const Final &prev = p.finals[g - 1];
                if (!wait_until([&] { return prev.ready.load(std::memory_order_acquire) != 0; },
                                const_cast<Final &>(prev).bell, parent))
                    _exit(1);
                ended_before = prev.ended;
                for (uint64_t k = job.file_first; k < g; k++) before.push_back(p.finals[k].report);
            }
            trace_range_reread_t what;
            if (!ended_before && !range_is_right(before, e.report, &what)) {
                e.accepted = 0;
                out.put_all(&e, sizeof e);
                out.publish();
                trace_range_close(rr);
                from = what.from;
                walk = what.walk;
                continue;
            }
            e.accepted = 1;
            e.failed = e.report.failed || filter_failed;
            // said once, and only when one process would have come so far
            if (!ended_before && e.report.failed && !filter_failed) trace_range_perror(rr, "bastion: Reading packets");
            if (!ended_before && filter_failed)
                std::fprintf(stderr, "bastion: the filter \"%s\" fails on %s: %s\n", run.filter->expression().c_str(),
                             uri, filter_why.c_str());
            Final &mine = p.finals[g];
            mine.report = e.report;
            mine.ended = ended_before || e.failed || e.stopped;
            mine.ready.store(1, std::memory_order_release);
            mine.bell.ring();
            read += index + e.refused;
            bytes += range_bytes(job.range, e.report.end);
            if (progress) {
                p.counts[2 * me].v.store(read, std::memory_order_relaxed);
                p.counts[2 * me + 1].v.store(bytes, std::memory_order_relaxed);
            }
            out.put_all(&e, sizeof e);
            out.publish();
            trace_range_close(rr);
            break;
        }
    }
    trace_destroy_packet(packet);
    _exit(0);
}

// ---- a worker ----

[[noreturn]] void range_worker_main(Run &run, const Plan &p, unsigned me, int fd, pid_t parent) {
    LineWriter lines(fd);
    lines.begin(me, p.workers, std::string());
    run.lines = &lines;
    plover_packet_t *packet = trace_create_packet();
    if (!packet) {
        std::perror("bastion: creating a packet");
        _exit(1);
    }
    std::vector<RingReader> rings;
    for (unsigned r = 0; r < p.readers; r++) rings.emplace_back(p, r, me);
    ReadEnd end;
    double latest = 0;   // the trace's clock as far as this worker has come
    uint64_t tick = 0, marked = 0;
    bool any = false;
    std::vector<trace_range_report_t> file_reports;   // the taken ranges of the file in hand
    uint32_t file = ~0u;
    // the number of the range's first packet in the whole run, as one
    // process numbers it: the ranges before it, in order, counted whole
    uint64_t first = 0;
    bool over = false;
    bool right = false;      // the reading in hand is taken
    // Its clock points before the stream's position upto. Of the points
    // before the first that may end a flow only the latest is handed on
    // (the others would only move the clock on).
    auto clocks = [&](RingReader &ring, uint64_t upto) {
        auto advance = [&](const ClockPoint &c) {
            tick = first + c.index;
            rvl_flows_set_index(run.flows, tick);
            rvl_flows_advance(run.flows, {time_t(c.sec), long(c.nsec)});
            any = true;
        };
        double due = tsl_next_due();
        bool held = false;
        ClockPoint last{};
        const ClockPoint *at;
        while (const size_t n = ring.clock_span(upto, &at)) {
            // the points of one reading of a range rise, so when the last
            // of them is before the first time that may end a flow, it is
            // the one to hand on
            const double top = at[n - 1].seconds;
            if (right && top > latest && top < due) {
                latest = top;
                held = true;
                last = at[n - 1];
            } else if (right) {
                const ClockPoint *hold = nullptr;
                for (size_t i = 0; i < n; i++) {
                    if (!tsl_clock_advance(&latest, at[i].seconds)) continue;
                    if (latest < due) {
                        hold = &at[i];
                        continue;
                    }
                    hold = nullptr;
                    held = false;
                    advance(at[i]);
                    due = tsl_next_due();
                }
                // taken before the writer may write over it
                if (hold) {
                    held = true;
                    last = *hold;
                }
            }
            ring.clock_pop(n);
        }
        if (held) advance(last);
    };
    auto next = [&](RingReader &ring) {
        const uint8_t *rec = ring.peek();
        if (rec) return rec;
        ring.release();
        if (any && tick != marked) {
            marked = tick;
            lines.watermark(tick);
        }
        if (!lines.flush()) _exit(1);
        if (!wait_until([&] { return (rec = ring.peek()) != nullptr; }, ring.bell(), parent)) _exit(1);
        return rec;
    };
    for (uint64_t g = 0; g < p.ranges.size() && !over; g++) {
        RingReader &ring = rings[g % p.readers];
        const RangeJob &job = p.ranges[g];
        if (job.file != file) {
            file = job.file;
            file_reports.clear();
            rvl_flows_set_input(run.flows, file);
        }
        for (;;) {
            const uint8_t *rec = next(ring);
            BeginRec b;
            std::memcpy(&b, rec, sizeof b);
            if (rec_kind(b.word) != REC_BEGIN || b.range != g) _exit(1);
            ring.pop(rec);
            trace_range_report_t rep{};
            rep.first = b.first;
            rep.proven = b.proven;
            rep.walked = b.walked;
            trace_range_reread_t what;
            right = range_is_right(file_reports, rep, &what);
            if (right && b.digits > run.time_digits) run.time_digits = b.digits;
            EndRec e;
            for (;;) {
                rec = next(ring);
                uint32_t word;
                std::memcpy(&word, rec, 4);
                const uint8_t kind = rec_kind(word);
                if (kind == REC_END) {
                    std::memcpy(&e, rec, sizeof e);
                    ring.pop(rec);
                    clocks(ring, e.clocks);
                    break;
                }
                if (kind == REC_SYNC) {
                    SyncRec sync;
                    std::memcpy(&sync, rec, sizeof sync);
                    clocks(ring, sync.clocks);
                    ring.pop(rec);
                    ring.release();
                    continue;
                }
                if (kind != REC_PACKET) _exit(1);
                PacketRec pr;
                std::memcpy(&pr, rec, sizeof pr);
                clocks(ring, pr.clocks);
                if (right) {
                    const struct timespec ts = {time_t(pr.sec), long(pr.nsec)};
                    tick = first + pr.index;
                    trace_construct_captured_packet(packet, plover_linktype_t(pr.linktype), rec + sizeof pr, pr.caplen,
                                                    pr.wire, ts, plover_direction_t(pr.direction));
                    rvl_flows_set_index(run.flows, tick);
                    name_packet(run, packet);
                    tsl_clock_advance(&latest, tsl_seconds(ts));
                    any = true;
                }
                ring.pop(rec);
                if (tick - marked >= 4096) {
                    marked = tick;
                    lines.watermark(tick);
                    if (!lines.flush()) _exit(1);
                    if (p.counts) p.counts[2 * p.readers + me].v.store(flows_seen(run), std::memory_order_relaxed);
                }
            }
            // a range the reader found wrong comes again
            if (!right) {
                if (e.accepted) _exit(1);
                continue;
            }
            if (!e.accepted) _exit(1);
            first += e.packets;
            file_reports.push_back(e.report);
            end.refused += e.refused;
            if (e.stopped) {
                end.stop = STOP_SIGNAL;
                end.signal = e.signal;
                over = true;
            }
            if (e.failed) {
                end.failed = true;
                over = true;
            }
            break;
        }
    }
    // a trace after the last one read could not be opened: said here, as
    // one process says it when it comes to it
    if (!over && p.open_failed >= 0) {
        if (me == 0) {
            plover_t *t = open_trace(run.opt.uris[size_t(p.open_failed)].c_str());
            if (t) trace_destroy(t);
        }
        end.failed = true;
    }
    for (RingReader &ring : rings) ring.release();
    if (p.counts) p.counts[2 * p.readers + me].v.store(flows_seen(run), std::memory_order_relaxed);
    rvl_flows_finish(run.flows);
    add_flow_counts(run, true);
    if (me == 0) {
        run.refused = end.refused;
        run.packets_read += end.refused;
        run.stop = Stop(end.stop);
        run.stop_signal = end.signal;
        run.read_failed = end.failed;
        run.failed_at_once = false;
        p.shared->end_stop = end.stop;
        p.shared->end_signal = end.signal;
        p.shared->end_failed = end.failed;
    }
    lines.summary(summary_text(run));
    lines.end();
    const bool sent = lines.flush();
    close(fd);
    // the pages of its rings go back now, beside the other workers', and not
    // one after another when the last process lets the mapping go
    for (unsigned r = 0; r < p.readers; r++) madvise(p.ring_of(r, me), p.ring, MADV_REMOVE);
    _exit(sent ? 0 : 1);
}

// Opens the trace as one process would, silently: its time precision, or -1.
// first: whether the reading begins in it (a first packet, or its clean end).
int trace_digits(const std::string &uri, bool first) {
    plover_t *t = trace_create(uri.c_str());
    int digits = -1;
    if (!trace_is_err(t) && trace_start(t) != -1) digits = trace_get_time_precision(t);
    if (digits >= 0 && first) {
        plover_packet_t *packet = trace_create_packet();
        const int r = packet ? trace_read_packet(t, packet) : -1;
        if (r < 0 || (r == 0 && trace_is_err(t))) digits = -1;
        trace_destroy_packet(packet);
    }
    trace_destroy(t);
    return digits;
}

// The stop, handed on from the signal handler of the process that started
// the readers.
std::atomic<int32_t> *stop_word = nullptr;
void (*stop_hook_before)(void) = nullptr;
void forward_stop() {
    if (stop_word) stop_word->store(cli::stop_signal, std::memory_order_relaxed);
    if (stop_hook_before) stop_hook_before();
}

// The progress line of the readers and workers, from their counts.
void show_range_progress(Progress &progress, const Plan &p, bool final) {
    uint64_t packets = 0, bytes = 0, flows = 0;
    for (unsigned r = 0; r < p.readers; r++) {
        packets += p.counts[2 * r].v.load(std::memory_order_relaxed);
        bytes += p.counts[2 * r + 1].v.load(std::memory_order_relaxed);
    }
    for (unsigned w = 0; w < p.workers; w++) flows += p.counts[2 * p.readers + w].v.load(std::memory_order_relaxed);
    show_progress_at(progress, packets, flows, int64_t(bytes), p.size, final);
}

// The size of the ranges: the one asked for, else one that gives every
// reader several ranges, and no more than 8 MiB: the workers wait for the
// first range while its one reader reads it, and the last ends alone, while
// a range costs only an open of its trace (the rings hold a worker's part of
// a range, so a reader reads its next one while the workers take the ones
// before).
// *total: the bytes of every trace.
int64_t split_size(const Run &run, int64_t *total_bytes) {
    uint64_t total = 0;
    for (const std::string &uri : run.opt.uris) {
        struct stat st;
        const size_t colon = uri.find(':');
        if (stat(uri.c_str(), &st) == 0 || (colon != std::string::npos && stat(uri.c_str() + colon + 1, &st) == 0))
            total += uint64_t(st.st_size);
    }
    *total_bytes = int64_t(total);
    if (run.opt.split_size_given) return run.opt.split_size;
    const uint64_t per_reader = 4;
    const uint64_t floor = uint64_t(1) << 20;
    const uint64_t ahead = uint64_t(8) << 20;
    const uint64_t want = total / (per_reader * run.opt.jobs);
    return int64_t(std::clamp<uint64_t>(want, floor, std::min<uint64_t>(ahead, uint64_t(run.opt.split_size))));
}

}  // namespace

int run_range_workers(Run &run, Progress &progress) {
    Plan p;
    p.workers = run.opt.jobs;
    const int64_t split = split_size(run, &p.size);
    for (size_t f = 0; f < run.opt.uris.size(); f++) {
        const int digits = trace_digits(run.opt.uris[f], f == 0);
        trace_range_t *ranges = nullptr;
        const int64_t n = digits < 0 ? -1 : trace_plan_ranges(run.opt.uris[f].c_str(), split, &ranges);
        if (n < 0) {
            free(ranges);
            p.open_failed = int(f);
            break;
        }
        const uint64_t first = p.ranges.size();
        for (int64_t k = 0; k < n; k++) p.ranges.push_back({uint32_t(f), first, ranges[k], digits});
        free(ranges);
    }
    // a first trace that can not be opened, or fails before the reading
    // begins: as one reader says it
    if (p.ranges.empty()) {
        return run_workers_one_reader(run, progress);
    }
    p.readers = unsigned(std::min<uint64_t>(p.workers, p.ranges.size()));
    // a ring holds a packet of the largest record in half of it (a record
    // that does not fit before the ring's end skips to its start, so no
    // record may be larger), and a worker's part of a whole range: a reader
    // reads its next range while the workers take the ranges before it, not
    // the rest of it while they wait. Its pages are mapped as it fills and
    // freed at the end.
    p.ring = (std::max<uint64_t>(2 * (kLargestRecord + 64), uint64_t(split) / p.workers) + 4095) & ~uint64_t(4095);
    const size_t cursors = size_t(p.readers) * p.workers;
    const size_t counts = progress.on ? 2 * size_t(p.readers) + p.workers : 0;
    // a reader's clock points wait for the slowest worker: as many as a
    // range may hold, at most
    p.points = std::clamp<uint64_t>(uint64_t(split) / 16, 64, uint64_t(1) << 16);
    const size_t head = sizeof(Shared) + p.ranges.size() * sizeof(Final) +
                        (2 * cursors + p.readers + cursors) * sizeof(Cursor) + counts * sizeof(Count);
    const size_t head_rounded = (head + 4095) & ~size_t(4095);
    p.bytes = head_rounded;
    p.own_bytes = p.workers * p.ring + p.points * sizeof(ClockPoint);
    void *m = mmap(nullptr, p.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) {
        std::fprintf(stderr, "bastion: out of memory for the worker processes\n");
        return 1;
    }
    p.base = static_cast<uint8_t *>(m);
    for (unsigned r = 0; r < p.readers; r++) {
        void *o = mmap(nullptr, p.own_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (o == MAP_FAILED) {
            p.unmap();
            std::fprintf(stderr, "bastion: out of memory for the worker processes\n");
            return 1;
        }
        p.own.push_back(static_cast<uint8_t *>(o));
    }
    p.shared = new (p.base) Shared;
    p.finals = reinterpret_cast<Final *>(p.base + sizeof(Shared));
    p.heads = reinterpret_cast<Cursor *>(p.base + sizeof(Shared) + p.ranges.size() * sizeof(Final));
    p.tails = p.heads + cursors;
    p.clock_heads = p.tails + cursors;
    p.clock_tails = p.clock_heads + p.readers;
    if (counts) p.counts = reinterpret_cast<Count *>(p.clock_tails + cursors);

    // the reading begins: the header goes out before the output is shared
    if (!output_begins(run)) {
        p.unmap();
        return 1;
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "bastion: writing the output: %s\n", std::strerror(errno));
        std::clearerr(stdout);
        p.unmap();
        return 1;
    }
    const pid_t parent = getpid();
    Children kids;   // the workers, the merger, then the readers
    std::vector<int> reads, writes;
    bool started = true;
    for (unsigned w = 0; w < p.workers && started; w++) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("bastion: a pipe to a worker process");
            started = false;
            break;
        }
        reads.push_back(fds[0]);
        writes.push_back(fds[1]);
    }
    // a reader stops at a signal as one process does; the others finish
    // what the readers read
    auto start = [&](auto body, bool reader) { return start_child(kids, parent, reader, body); };
    for (unsigned w = 0; w < p.workers && started; w++) {
        started = start(
            [&] {
                for (int fd : reads) close(fd);
                for (unsigned k = 0; k < p.workers; k++)
                    if (k != w) close(writes[k]);
                range_worker_main(run, p, w, writes[w], parent);
            },
            false);
    }
    if (started)
        started = start(
            [&] {
                for (int fd : writes) close(fd);
                merger_main(run, reads);
            },
            false);
    for (int fd : reads) close(fd);
    for (int fd : writes) close(fd);
    for (unsigned r = 0; r < p.readers && started; r++) started = start([&] { reader_main(run, p, r, parent); }, true);
    if (!started) std::perror("bastion: starting the worker processes");
    bool lost = !started;
    const size_t named = size_t(p.workers) + 1;   // the workers and the merger
    // until the workers and the merger are done; a signal reaches the readers
    // through the shared stop, a child that fails stops them all
    // the signal reaches the readers through the shared stop from the
    // handler itself, so that this process only sleeps until a child ends
    stop_word = &p.shared->stop_signal;
    stop_hook_before = cli::stop_hook;
    cli::stop_hook = forward_stop;
    if (cli::stop_requested()) p.shared->stop_signal.store(cli::stop_signal, std::memory_order_relaxed);
    while (!lost) {
        bool done = true;
        for (size_t i = 0; i < kids.pids.size(); i++) {
            const int st = kids.status[i];
            if (st >= 0 && (!WIFEXITED(st) || WEXITSTATUS(st) != 0)) lost = true;
            if (i < named && st < 0) done = false;
        }
        if (done || lost) break;
        int st;
        const pid_t pid = waitpid(-1, &st, progress.on ? WNOHANG : 0);
        for (size_t i = 0; pid > 0 && i < kids.pids.size(); i++)
            if (kids.pids[i] == pid) kids.status[i] = st;
        if (pid < 0 && errno == ECHILD) lost = true;
        if (progress.on) {
            show_range_progress(progress, p, false);
            if (pid == 0) {
                struct timespec nap = {0, 10000000};   // the line is redrawn twice a second
                nanosleep(&nap, nullptr);
            }
        }
    }
    cli::stop_hook = stop_hook_before;
    stop_word = nullptr;
    if (progress.on) {
        show_range_progress(progress, p, true);
        if (progress.shown) std::fputc('\n', stderr);
    }
    // readers of ranges after the reading ended wait for room: no longer
    for (size_t i = named; i < kids.pids.size(); i++)
        if (kids.status[i] < 0) {
            kill(kids.pids[i], SIGKILL);
            int st;
            waitpid(kids.pids[i], &st, 0);
            kids.status[i] = 0;
        }
    const bool failed = end_children(kids, p.workers, lost);
    run.stop = Stop(p.shared->end_stop);
    run.stop_signal = p.shared->end_signal;
    const int status = failed || p.shared->end_failed ? 1 : 0;
    p.unmap();
    return status;
}

}  // namespace bastion

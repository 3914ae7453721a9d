// Worker processes for bastion -j N: the packet feed in shared memory (each
// packet to the owner of its flow, as the flow-naming API says) and the
// merging of the workers' flow lines.
#include "workers.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "map_files.h"
#include "ravelin_flows.h"

namespace bastion {

namespace {

// ---- waiting ----

// Spins a little, then yields, then sleeps in short naps, asking now and then
// whether the other side is still there.
template <typename Ready>
bool wait_for(Ready ready, bool (*alive)(void *), void *arg) {
    // The cheapest wait comes first: 2,000 spins stay on the processor, 200 yields let other
    // processes run, and only then does the loop sleep. ready() is asked before each step, so a
    // condition already true costs no wait.
    for (int i = 0; i < 2000; i++) {
        if (ready()) return true;
        __builtin_ia32_pause();
    }
    for (int i = 0; i < 200; i++) {
        if (ready()) return true;
        sched_yield();
    }
    for (unsigned naps = 0;; naps++) {
        if (ready()) return true;
        // Asked on nap 0, 256, 512 and so on, at least 5 ms apart at 20 us a nap. With no alive
        // function the wait ends only when ready() is true.
        if (alive && (naps & 255) == 0 && !alive(arg)) return false;
        struct timespec nap = {0, 20000};
        nanosleep(&nap, nullptr);
    }
}

constexpr uint32_t kBatch = 4096;       // packets per batch
// Batch n lives in slot n % 32, so a slow worker holds the reader back once the ring is full.
constexpr uint32_t kSlots = 32;         // batches in flight
constexpr uint32_t kBytes = 1u << 20;   // frame bytes per batch
constexpr unsigned kMaxWorkers = 64;


}  // namespace

// ---- the packet feed ----

struct PacketFeed::Shared {
    // Ownership passes to and fro: the reader fills the plain fields while done equals the number
    // of workers, hands the slot over by storing seq, and gets it back when each worker has added
    // one to done. The alignment keeps seq and done on separate cache lines.
    struct alignas(64) Slot {
        std::atomic<uint64_t> seq;   // the batch's number + 1 once it is ready
        alignas(64) std::atomic<uint32_t> done;   // workers finished with it
        uint32_t count;
        uint32_t used;
        bool last;
        int final_digits;   // of the last batch: the time precision at the end
        ReadEnd end;        // of the last batch
        struct timespec ts[kBatch];
        Entry entry[kBatch];
        uint8_t bytes[kBytes];
    };
    // A cache line each, so that workers updating their counts do not slow one another.
    struct alignas(64) Count {
        std::atomic<uint64_t> value;
    };
    Count flows[kMaxWorkers];
    Slot slot[kSlots];
};

// Call it before forking the workers: an anonymous shared mapping reaches only processes forked
// after it is made. The PacketFeed object itself is ordinary memory, so each process then moves
// its own batch_ and holding_.
PacketFeed *PacketFeed::create(unsigned workers) {
    if (workers < 1 || workers > kMaxWorkers) return nullptr;
    PacketFeed *feed = new (std::nothrow) PacketFeed();
    if (!feed) return nullptr;
    feed->bytes_ = sizeof(Shared);
    void *p = mmap(nullptr, feed->bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        delete feed;
        return nullptr;
    }
    feed->sh_ = new (p) Shared;   // the mapping starts zeroed
    feed->workers_ = workers;
    // Marks every slot as finished with, so the first round through the ring does not wait for
    // workers that had nothing to read.
    for (auto &s : feed->sh_->slot) s.done.store(workers);
    return feed;
}

// Unmaps the feed in the calling process only; other processes keep their own mapping. The object
// is gone afterwards.
void PacketFeed::destroy() {
    if (sh_) munmap(sh_, bytes_);
    delete this;
}

// Waits until all workers have finished with the slot the next batch goes into, then empties it:
// batch 32 needs slot 0 again and so waits for batch 0. False means that alive reported the other
// side gone.
bool PacketFeed::wait_free() {
    Shared::Slot &s = sh_->slot[batch_ % kSlots];
    if (!wait_for([&] { return s.done.load(std::memory_order_acquire) == workers_; }, alive, alive_arg)) return false;
    s.count = 0;
    s.used = 0;
    s.last = false;
    return true;
}

bool PacketFeed::publish(bool last) {
    Shared::Slot &s = sh_->slot[batch_ % kSlots];
    s.last = last;
    // done has to be zero before seq shows the batch: a worker that saw seq first could add its
    // one and have it wiped, and the slot would not become free again. The release store keeps
    // this order and makes the batch's contents visible.
    s.done.store(0, std::memory_order_relaxed);
    s.seq.store(batch_ + 1, std::memory_order_release);
    batch_++;
    // After any batch but the last, the next slot is made ready here, so push and finish can write
    // into the current slot without waiting.
    return last || wait_free();
}

bool PacketFeed::push(plover_packet_t *packet, int digits, bool prompt, uint32_t input) {
    const rvl_flows_share_t sh = rvl_flows_packet_share(packet, workers_);
    const uint8_t *frame = sh.frame;
    const plover_linktype_t linktype = sh.linktype;
    const unsigned owner = sh.owner;
    uint32_t n = sh.need;
    // At most half a batch's bytes, 524,288, are kept of a packet, so it fits into any empty
    // batch.
    if (n > kBytes / 2) n = kBytes / 2;

    Shared::Slot *s = &sh_->slot[batch_ % kSlots];
    // The batch goes out when it holds 4,096 packets or the frame would not fit: with 600,000
    // bytes used, one of 500,000 would pass 1,048,576.
    if (s->count == kBatch || s->used + n > kBytes) {
        if (!publish(false)) return false;
        // publish moved batch_ on, so the old pointer is now to a slot the workers are reading.
        s = &sh_->slot[batch_ % kSlots];
    }
    uint32_t i = s->count++;
    Entry &e = s->entry[i];
    e.offset = s->used;
    e.caplen = n;
    // The length on the wire is kept apart from caplen, which may have been cut to what the
    // workers need.
    e.wire = uint32_t(trace_get_wire_length(packet));
    e.linktype = int32_t(linktype);
    e.direction = int8_t(trace_get_direction(packet));
    e.owner = uint8_t(owner);
    e.digits = uint8_t(digits);
    e.prompt = prompt;
    e.input = input;
    s->ts[i] = trace_get_timespec(packet);
    if (n) std::memcpy(s->bytes + s->used, frame, n);
    s->used += n;
    // A prompt packet does not wait for the batch to fill, even if it is alone in it.
    return !prompt || publish(false);
}

// The closing digits and read status travel in the current batch, which may hold no packets at
// all, and have to be written before publish hands it over.
bool PacketFeed::finish(int digits, const ReadEnd &end) {
    Shared::Slot &s = sh_->slot[batch_ % kSlots];
    s.final_digits = digits;
    s.end = end;
    return publish(true);
}

// Gives back the batch this worker holds, then waits for the next one and takes its first packet
// through next. Returns 0 after the last batch and -1 when the reader is gone. Each worker passes
// through every batch, whoever owns the packets, because a slot is freed only by all of them.
int PacketFeed::next_batch(unsigned me, plover_packet_t *packet, Info *info) {
    for (;;) {
        Shared::Slot &s = sh_->slot[batch_ % kSlots];
        if (holding_) {
            // every packet of it taken: the reader may fill it again
            bool last = s.last;
            // Copied while the slot is still held, before done is raised.
            if (last) {
                info->digits = s.final_digits;
                info->end = s.end;
            }
            s.done.fetch_add(1, std::memory_order_acq_rel);
            batch_++;
            holding_ = false;
            at_ = count_ = 0;
            if (last) return 0;
            continue;
        }
        uint64_t want = batch_ + 1;
        // Testing for equality is enough: the slot cannot move on to a later batch until this
        // worker has added to its done.
        if (!wait_for([&] { return s.seq.load(std::memory_order_acquire) == want; }, alive, alive_arg)) return -1;
        holding_ = true;
        times_ = s.ts;
        entries_ = s.entry;
        frames_ = s.bytes;
        count_ = s.count;
        // An empty batch goes round the loop once more, where it is given back and, if it is the
        // last, ends the reading.
        if (count_) return next(me, packet, info);
    }
}

// Relaxed order will do: the count stands alone and no other data is read on the strength of it.
void PacketFeed::set_flows(unsigned me, uint64_t flows) { sh_->flows[me].value.store(flows, std::memory_order_relaxed); }

uint64_t PacketFeed::flows() const {
    // The counts are read one after another while workers may be changing them, so the sum is a
    // running figure, not one exact moment.
    uint64_t n = 0;
    for (unsigned w = 0; w < workers_; w++) n += sh_->flows[w].value.load(std::memory_order_relaxed);
    return n;
}

// ---- lines from the workers ----

namespace {

enum : uint8_t {
    MSG_HEAD = 'H',
    MSG_LINE = 'L',
    MSG_LINE_RECORDS = 'R',   // a line and its flow's IPFIX records
    MSG_MARK = 'W',
    MSG_SUMMARY = 'S',
    MSG_PROMPT = 'P',
    MSG_END = 'E',
};
constexpr char kLinesMagic[4] = {'B', 'L', 'I', 'N'};
constexpr uint8_t kLinesVersion = 1;
// Lengths above these limits are refused as soon as they are read, so a damaged one does not make
// the merge wait for and store gigabytes.
constexpr uint32_t kMaxLine = 1u << 24;       // a flow line
constexpr uint32_t kMaxBlob = 1u << 28;       // a summary, the traces of a head

}  // namespace

// Only appends to the buffer. Numbers and LineKey go in as they lie in memory, so writer and
// reader need the same byte order and layout.
void LineWriter::put(const void *p, size_t n) { buf_.append(static_cast<const char *>(p), n); }

// Continues the checksum over the message that starts at from. To be called once per message and
// before any flush, which empties the buffer and would make from meaningless.
void LineWriter::sealed(size_t from) {
    sum_ = checksum64(buf_.data() + from, buf_.size() - from, sum_);
    bytes_ += buf_.size() - from;
}

// The head has 18 fixed bytes, then the traces. The source's number and the number of sources let
// the merge refuse a file put in another's place.
void LineWriter::begin(uint32_t source, uint32_t sources, const std::string &traces) {
    const size_t from = buf_.size();
    uint8_t type = MSG_HEAD;
    uint32_t len = uint32_t(traces.size());
    put(&type, 1);
    put(kLinesMagic, 4);
    put(&kLinesVersion, 1);
    put(&source, 4);
    put(&sources, 4);
    put(&len, 4);
    put(traces.data(), traces.size());
    sealed(from);
}

// Both lengths stand before the text and the records, so the reader knows the whole size from the
// fixed part. Null records give a plain line; an empty string still gives one with records.
void LineWriter::line(const LineKey &key, const std::string &text, const std::string *records) {
    const size_t from = buf_.size();
    uint8_t type = records ? MSG_LINE_RECORDS : MSG_LINE;
    uint32_t len = uint32_t(text.size());
    put(&type, 1);
    put(&key, sizeof key);
    put(&len, sizeof len);
    if (records) {
        uint32_t rlen = uint32_t(records->size());
        put(&rlen, sizeof rlen);
    }
    put(text.data(), text.size());
    if (records) put(records->data(), records->size());
    sealed(from);
    if (buf_.size() >= (size_t(1) << 16)) flush();
}

// Promises that no line of this tick or an earlier one will follow, which lets the merge write
// other sources' lines while this one is silent.
void LineWriter::watermark(uint64_t tick) {
    const size_t from = buf_.size();
    uint8_t type = MSG_MARK;
    put(&type, 1);
    put(&tick, sizeof tick);
    sealed(from);
}

void LineWriter::summary(const std::string &blob) {
    const size_t from = buf_.size();
    uint8_t type = MSG_SUMMARY;
    uint32_t len = uint32_t(blob.size());
    put(&type, 1);
    put(&len, sizeof len);
    put(blob.data(), blob.size());
    sealed(from);
}

void LineWriter::prompt() {
    const size_t from = buf_.size();
    uint8_t type = MSG_PROMPT;
    put(&type, 1);
    sealed(from);
}

// Not sealed itself: the byte count and checksum cover everything before this message, and parse
// leaves it out of its sums likewise.
void LineWriter::end() {
    uint8_t type = MSG_END;
    put(&type, 1);
    put(&bytes_, sizeof bytes_);
    put(&sum_, sizeof sum_);
}

// Goes on after short writes and interrupted ones. Any other failure sets ok_ to false for good,
// and the buffer is still emptied, so later messages are dropped rather than piling up.
bool LineWriter::flush() {
    size_t off = 0;
    while (ok_ && off < buf_.size()) {
        ssize_t w = write(fd_, buf_.data() + off, buf_.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok_ = false;
        else off += size_t(w);
    }
    buf_.clear();
    return ok_;
}

namespace {

struct Source {
    int fd;
    uint32_t number = 0;     // among the sources
    bool eof = false;
    bool begun = false;      // its head has come
    bool ended = false;      // its end has come
    bool summed = false;     // its summary has come
    bool marked = false;     // mark is valid
    uint64_t mark = 0;       // every line of a tick up to this one has come
    uint64_t bytes = 0;      // of its messages so far
    uint64_t sum = 0;        // their checksum
    std::string in;
    size_t pos = 0;
    std::string damage;
    struct Line {
        LineKey key;
        std::string text, records;
    };
    // Expected in key order, since the merge looks only at the front of each queue.
    std::deque<Line> lines;
};

struct Merge {
    std::vector<Source> sources;
    MergeInput *in;
    bool (*accept)(const std::string &, void *);
    void *accept_arg;
    const MergeRecords *records;
    bool any_head = false;
};

// Takes the whole messages out of what came in; false when the source broke
// the format (its damage says how).
bool parse(Merge &m, Source &s, bool *prompt) {
    auto refuse = [&](const char *what) {
        s.damage = what;
        return false;
    };
    for (;;) {
        // An incomplete message breaks out of the loop with pos unmoved, and is parsed from its
        // start again when more bytes have come.
        size_t avail = s.in.size() - s.pos;
        if (avail < 1) break;
        if (s.ended) return refuse("bytes follow its end");
        const char *p = s.in.data() + s.pos;
        uint8_t type = uint8_t(p[0]);
        size_t size;   // of the whole message
        if (!s.begun && type != MSG_HEAD) return refuse("it does not begin with a head");
        if (type == MSG_HEAD) {
            const size_t head = 1 + 4 + 1 + 4 + 4 + 4;
            if (avail < head) break;
            if (s.begun) return refuse("it has two heads");
            if (std::memcmp(p + 1, kLinesMagic, 4) != 0) return refuse("it is not a file of flow lines");
            if (uint8_t(p[5]) != kLinesVersion) return refuse("it is of another version");
            uint32_t source, sources, len;
            std::memcpy(&source, p + 6, 4);
            std::memcpy(&sources, p + 10, 4);
            std::memcpy(&len, p + 14, 4);
            if (source != s.number || sources != m.sources.size()) return refuse("it is another source's");
            if (len > kMaxBlob) return refuse("its head is damaged");
            if (avail < head + len) break;
            std::string traces(p + head, len);
            // The first head to arrive is put to accept; later ones have to carry exactly the same
            // traces.
            if (m.any_head && traces != m.in->traces) return refuse("it was made of other traces");
            if (!m.any_head && m.accept && !m.accept(traces, m.accept_arg))
                return refuse("it was made of other traces");
            m.any_head = true;
            m.in->traces = std::move(traces);
            s.begun = true;
            size = head + len;
        } else if (type == MSG_MARK) {
            if (avail < 1 + sizeof(uint64_t)) break;
            uint64_t mark;
            std::memcpy(&mark, p + 1, sizeof mark);
            if (s.marked && mark < s.mark) return refuse("its watermarks go backwards");
            s.mark = mark;
            s.marked = true;
            size = 1 + sizeof(uint64_t);
        } else if (type == MSG_LINE || type == MSG_LINE_RECORDS) {
            const bool with = type == MSG_LINE_RECORDS;
            const size_t head = 1 + sizeof(LineKey) + sizeof(uint32_t) * (with ? 2 : 1);
            if (avail < head) break;
            uint32_t len, rlen = 0;
            std::memcpy(&len, p + 1 + sizeof(LineKey), sizeof len);
            if (with) std::memcpy(&rlen, p + 1 + sizeof(LineKey) + sizeof len, sizeof rlen);
            if (len > kMaxLine || rlen > kMaxLine) return refuse("a line of it is damaged");
            if (avail < head + len + rlen) break;
            if (s.summed) return refuse("a line follows its summary");
            Source::Line line;
            std::memcpy(&line.key, p + 1, sizeof line.key);
            line.text.assign(p + head, len);
            // When records are wanted, a plain line is refused. When they are not, they are
            // stepped over but still count towards the size and the checksum.
            if (m.records) {
                if (!with) return refuse("its flows have no IPFIX records (its reduce had no --ipfix-records)");
                line.records.assign(p + head + len, rlen);
                if (!m.records->check(line.records, m.records->arg))
                    return refuse("its IPFIX records are damaged or of other times than --ipfix-time's");
            }
            s.lines.push_back(std::move(line));
            size = head + len + rlen;
        } else if (type == MSG_PROMPT) {
            *prompt = true;
            size = 1;
        } else if (type == MSG_SUMMARY) {
            const size_t head = 1 + sizeof(uint32_t);
            if (avail < head) break;
            uint32_t len;
            std::memcpy(&len, p + 1, sizeof len);
            if (len > kMaxBlob) return refuse("its summary is damaged");
            if (avail < head + len) break;
            if (s.summed) return refuse("it has two summaries");
            s.summed = true;
            m.in->summaries.emplace_back(p + head, len);
            size = head + len;
        } else if (type == MSG_END) {
            const size_t size_end = 1 + 8 + 8;
            if (avail < size_end) break;
            uint64_t bytes, sum;
            std::memcpy(&bytes, p + 1, 8);
            std::memcpy(&sum, p + 9, 8);
            if (!s.summed) return refuse("it ends before its summary");
            if (bytes != s.bytes || sum != s.sum) return refuse("its checksum is not the one it ends with");
            s.ended = true;
            s.pos += size_end;
            // Skips the sums below, since the end message is not part of what it vouches for.
            continue;
        } else {
            return refuse("it holds a message of no known kind");
        }
        // Summed message by message, in the same pieces as the writer's sealed.
        s.sum = checksum64(p, size, s.sum);
        s.bytes += size;
        s.pos += size;
    }
    // Parsed bytes are removed once nothing is left after them or they pass 1 MiB, which saves
    // moving the tail on every read.
    if (s.pos > (size_t(1) << 20) || s.pos == s.in.size()) {
        s.in.erase(0, s.pos);
        s.pos = 0;
    }
    return true;
}

// Whether no other source can still send a line before key.
bool may_write(const std::vector<Source> &sources, size_t from, const LineKey &key) {
    for (size_t i = 0; i < sources.size(); i++) {
        if (i == from) continue;
        const Source &o = sources[i];
        if (o.eof || !o.lines.empty()) continue;   // a queued line is already later
        // A silent source marked 100 lets a line of tick 100 through, one marked 99 holds it back.
        // Lines of kFinalTick get no help from marks: they wait until each other source has a line
        // queued or has closed.
        if (o.marked && o.mark >= key.tick && key.tick != kFinalTick) continue;
        return false;
    }
    return true;
}

}  // namespace

// False means that writing or polling failed. Damage in a source still returns true and is told
// through in, so callers have to look at in->damage as well.
bool merge_lines(const std::vector<int> &fds, FILE *out, bool prompt, MergeInput *in,
                 bool (*accept)(const std::string &traces, void *arg), void *accept_arg,
                 const MergeRecords *records) {
    Merge m;
    m.in = in;
    m.accept = accept;
    m.accept_arg = accept_arg;
    m.records = records;
    for (int fd : fds) {
        Source s;
        s.fd = fd;
        s.number = uint32_t(m.sources.size());
        m.sources.push_back(std::move(s));
    }
    std::vector<Source> &sources = m.sources;
    auto damaged = [&](const Source &s) {
        in->damage = s.damage;
        in->source = int(s.number);
        return true;
    };
    std::vector<char> chunk(size_t(1) << 16);
    for (;;) {
        // write every line that no source can precede any more
        for (;;) {
            size_t best = sources.size();
            // Picks the smallest key at the front of any queue; on equal keys the source that
            // comes first in fds wins.
            for (size_t i = 0; i < sources.size(); i++)
                if (!sources[i].lines.empty() &&
                    (best == sources.size() || sources[i].lines.front().key < sources[best].lines.front().key))
                    best = i;
            if (best == sources.size() || !may_write(sources, best, sources[best].lines.front().key)) break;
            const Source::Line &line = sources[best].lines.front();
            // Without an output the lines are parsed and checked, then dropped, and their records
            // are not handed on.
            if (out) {
                // the records go out in the order of the lines, whether or not
                // a line is printed (-q)
                if (records) records->take(line.records, records->arg);
                const std::string &text = line.text;
                if (!text.empty()) {
                    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
                    if (prompt && std::fflush(out) != 0) return false;
                }
            }
            sources[best].lines.pop_front();
        }
        std::vector<pollfd> wait;
        for (Source &s : sources)
            if (!s.eof) wait.push_back({s.fd, POLLIN, 0});
        // With every source closed nothing can hold a line back, so the loop above has already
        // emptied the queues.
        if (wait.empty()) break;
        if (poll(wait.data(), nfds_t(wait.size()), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (const pollfd &p : wait) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            // Sources are found again by descriptor, so each entry of fds has to be a different
            // one.
            Source &s = *std::find_if(sources.begin(), sources.end(), [&](const Source &x) { return x.fd == p.fd; });
            ssize_t r = read(s.fd, chunk.data(), chunk.size());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                // A read error counts as the end too; from here on this source no longer holds
                // back the others.
                s.eof = true;
                // a source that ends without its end is not whole: the
                // others' lines still go out, as far as they can
                if (!s.ended && in->damage.empty()) {
                    s.damage = s.in.size() > s.pos || s.begun ? "it ends short" : "it is empty";
                    in->cut = true;
                    damaged(s);
                }
                continue;
            }
            s.in.append(chunk.data(), size_t(r));
            // Broken format stops the merge at once, unlike a source that is merely cut short.
            if (!parse(m, s, &prompt)) return damaged(s);
        }
    }
    return true;
}

}  // namespace bastion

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

#include "ravelin_flows.h"

namespace bastion {

namespace {

// ---- waiting ----

// Spins a little, then yields, then sleeps in short naps, asking now and then
// whether the other side is still there.
template <typename Ready>
bool wait_for(Ready ready, bool (*alive)(void *), void *arg) {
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
        if (alive && (naps & 255) == 0 && !alive(arg)) return false;
        struct timespec nap = {0, 20000};
        nanosleep(&nap, nullptr);
    }
}

constexpr uint32_t kBatch = 4096;       // packets per batch
constexpr uint32_t kSlots = 32;         // batches in flight
constexpr uint32_t kBytes = 1u << 20;   // frame bytes per batch
constexpr unsigned kMaxWorkers = 64;


}  // namespace

// ---- the packet feed ----

struct PacketFeed::Shared {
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
    struct alignas(64) Count {
        std::atomic<uint64_t> value;
    };
    Count flows[kMaxWorkers];
    Slot slot[kSlots];
};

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
    for (auto &s : feed->sh_->slot) s.done.store(workers);
    return feed;
}

void PacketFeed::destroy() {
    if (sh_) munmap(sh_, bytes_);
    delete this;
}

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
    s.done.store(0, std::memory_order_relaxed);
    s.seq.store(batch_ + 1, std::memory_order_release);
    batch_++;
    return last || wait_free();
}

bool PacketFeed::push(plover_packet_t *packet, int digits, bool prompt) {
    const rvl_flows_share_t sh = rvl_flows_packet_share(packet, workers_);
    const uint8_t *frame = sh.frame;
    const plover_linktype_t linktype = sh.linktype;
    const unsigned owner = sh.owner;
    uint32_t n = sh.need;
    if (n > kBytes / 2) n = kBytes / 2;

    Shared::Slot *s = &sh_->slot[batch_ % kSlots];
    if (s->count == kBatch || s->used + n > kBytes) {
        if (!publish(false)) return false;
        s = &sh_->slot[batch_ % kSlots];
    }
    uint32_t i = s->count++;
    Entry &e = s->entry[i];
    e.offset = s->used;
    e.caplen = n;
    e.wire = uint32_t(trace_get_wire_length(packet));
    e.linktype = int32_t(linktype);
    e.direction = int8_t(trace_get_direction(packet));
    e.owner = uint8_t(owner);
    e.digits = uint8_t(digits);
    e.prompt = prompt;
    s->ts[i] = trace_get_timespec(packet);
    if (n) std::memcpy(s->bytes + s->used, frame, n);
    s->used += n;
    return !prompt || publish(false);
}

bool PacketFeed::finish(int digits, const ReadEnd &end) {
    Shared::Slot &s = sh_->slot[batch_ % kSlots];
    s.final_digits = digits;
    s.end = end;
    return publish(true);
}

int PacketFeed::next_batch(unsigned me, plover_packet_t *packet, Info *info) {
    for (;;) {
        Shared::Slot &s = sh_->slot[batch_ % kSlots];
        if (holding_) {
            // every packet of it taken: the reader may fill it again
            bool last = s.last;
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
        if (!wait_for([&] { return s.seq.load(std::memory_order_acquire) == want; }, alive, alive_arg)) return -1;
        holding_ = true;
        times_ = s.ts;
        entries_ = s.entry;
        frames_ = s.bytes;
        count_ = s.count;
        if (count_) return next(me, packet, info);
    }
}

void PacketFeed::set_flows(unsigned me, uint64_t flows) { sh_->flows[me].value.store(flows, std::memory_order_relaxed); }

uint64_t PacketFeed::flows() const {
    uint64_t n = 0;
    for (unsigned w = 0; w < workers_; w++) n += sh_->flows[w].value.load(std::memory_order_relaxed);
    return n;
}

// ---- lines from the workers ----

namespace {

enum : uint8_t { MSG_LINE = 'L', MSG_MARK = 'W', MSG_SUMMARY = 'S', MSG_PROMPT = 'P' };

}  // namespace

void LineWriter::put(const void *p, size_t n) { buf_.append(static_cast<const char *>(p), n); }

void LineWriter::line(const LineKey &key, const std::string &text) {
    uint8_t type = MSG_LINE;
    uint32_t len = uint32_t(text.size());
    put(&type, 1);
    put(&key, sizeof key);
    put(&len, sizeof len);
    put(text.data(), text.size());
    if (buf_.size() >= (size_t(1) << 16)) flush();
}

void LineWriter::watermark(uint64_t tick) {
    uint8_t type = MSG_MARK;
    put(&type, 1);
    put(&tick, sizeof tick);
}

void LineWriter::summary(const std::string &blob) {
    uint8_t type = MSG_SUMMARY;
    uint32_t len = uint32_t(blob.size());
    put(&type, 1);
    put(&len, sizeof len);
    put(blob.data(), blob.size());
}

void LineWriter::prompt() {
    uint8_t type = MSG_PROMPT;
    put(&type, 1);
}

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
    bool eof = false;
    bool marked = false;     // mark is valid
    uint64_t mark = 0;       // every line of a tick up to this one has come
    std::string in;
    size_t pos = 0;
    std::deque<std::pair<LineKey, std::string>> lines;
};

// Takes the whole messages out of what came in.
void parse(Source &s, bool *prompt, std::vector<std::string> *summaries) {
    for (;;) {
        size_t avail = s.in.size() - s.pos;
        if (avail < 1) break;
        const char *p = s.in.data() + s.pos;
        uint8_t type = uint8_t(p[0]);
        if (type == MSG_MARK) {
            if (avail < 1 + sizeof(uint64_t)) break;
            std::memcpy(&s.mark, p + 1, sizeof s.mark);
            s.marked = true;
            s.pos += 1 + sizeof(uint64_t);
        } else if (type == MSG_LINE) {
            const size_t head = 1 + sizeof(LineKey) + sizeof(uint32_t);
            if (avail < head) break;
            uint32_t len;
            std::memcpy(&len, p + 1 + sizeof(LineKey), sizeof len);
            if (avail < head + len) break;
            LineKey key;
            std::memcpy(&key, p + 1, sizeof key);
            s.lines.emplace_back(key, std::string(p + head, len));
            s.pos += head + len;
        } else if (type == MSG_PROMPT) {
            *prompt = true;
            s.pos += 1;
        } else {   // MSG_SUMMARY
            const size_t head = 1 + sizeof(uint32_t);
            if (avail < head) break;
            uint32_t len;
            std::memcpy(&len, p + 1, sizeof len);
            if (avail < head + len) break;
            summaries->emplace_back(p + head, len);
            s.pos += head + len;
        }
    }
    if (s.pos > (size_t(1) << 20) || s.pos == s.in.size()) {
        s.in.erase(0, s.pos);
        s.pos = 0;
    }
}

// Whether no other source can still send a line before key.
bool may_write(const std::vector<Source> &sources, size_t from, const LineKey &key) {
    for (size_t i = 0; i < sources.size(); i++) {
        if (i == from) continue;
        const Source &o = sources[i];
        if (o.eof || !o.lines.empty()) continue;   // a queued line is already later
        if (o.marked && o.mark >= key.tick && key.tick != kFinalTick) continue;
        return false;
    }
    return true;
}

}  // namespace

bool merge_lines(const std::vector<int> &fds, FILE *out, bool prompt, std::vector<std::string> *summaries) {
    std::vector<Source> sources;
    for (int fd : fds) {
        Source s;
        s.fd = fd;
        sources.push_back(std::move(s));
    }
    std::vector<char> chunk(size_t(1) << 16);
    for (;;) {
        // write every line that no worker can precede any more
        for (;;) {
            size_t best = sources.size();
            for (size_t i = 0; i < sources.size(); i++)
                if (!sources[i].lines.empty() &&
                    (best == sources.size() || sources[i].lines.front().first < sources[best].lines.front().first))
                    best = i;
            if (best == sources.size() || !may_write(sources, best, sources[best].lines.front().first)) break;
            const std::string &text = sources[best].lines.front().second;
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
            if (prompt && std::fflush(out) != 0) return false;
            sources[best].lines.pop_front();
        }
        std::vector<pollfd> wait;
        for (Source &s : sources)
            if (!s.eof) wait.push_back({s.fd, POLLIN, 0});
        if (wait.empty()) break;
        if (poll(wait.data(), nfds_t(wait.size()), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (const pollfd &p : wait) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Source &s = *std::find_if(sources.begin(), sources.end(), [&](const Source &x) { return x.fd == p.fd; });
            ssize_t r = read(s.fd, chunk.data(), chunk.size());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                s.eof = true;
                continue;
            }
            s.in.append(chunk.data(), size_t(r));
            parse(s, &prompt, summaries);
        }
    }
    return true;
}

}  // namespace bastion

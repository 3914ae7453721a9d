// bastion's IPFIX export. A flow becomes two uniflow records, the client's
// packets and the server's, with the standard elements a collector stores
// (addresses, ports, protocol, start and end in milliseconds or
// nanoseconds, packets, octets) and the naming module's protocol and category as applicationName
// and applicationCategoryName. Two records rather than one biflow record:
// the reverse elements of a biflow are enterprise-specific and a collector
// that does not know them drops the server's counts without a word.
#include "ipfix.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "run.h"
#include "whole_file.h"
#include "workers.h"

namespace bastion {

namespace {

// Turns flow records into IPFIX messages and sends them over UDP or writes them to a file.
// ipfix_records splits a flow by direction, ipfix_put_record encodes each part, and IpfixEncoder
// gathers the bytes into sets and messages that leave through its send callback. The Ipfix object
// that ipfix_open hangs on the run owns the descriptor and the encoder until ipfix_close or
// ipfix_abandon takes it away. Where another process encodes the flows, ipfix_flow_bytes packs the
// records into a string and ipfix_add_bytes feeds them to the same encoder. Template and record
// layouts are written by separate functions and must agree byte for byte.
constexpr uint16_t kIpfixVersion = 10;
constexpr uint16_t kTemplateSetId = 2;
constexpr size_t kMessageHeader = 16;
constexpr size_t kSetHeader = 4;
// As a field length in a template, this says that each value carries its own length, in the form
// put_string writes.
constexpr uint16_t kVariable = 0xffff;

// Information elements (IANA's numbers) and their lengths on the wire.
struct Element {
    uint16_t id, length;
};
constexpr uint16_t kFlowStartMilliseconds = 152, kFlowEndMilliseconds = 153;
constexpr uint16_t kFlowStartNanoseconds = 156, kFlowEndNanoseconds = 157;
// The order here is the order on the wire: ipfix_put_record writes its fields in the same sequence
// after the two addresses, so a change to one needs the same change in the other.
constexpr Element kAfterAddresses[] = {
    {7, 2},            // sourceTransportPort
    {11, 2},           // destinationTransportPort
    {4, 1},            // protocolIdentifier
    {kFlowStartMilliseconds, 8},   // or flowStartNanoseconds
    {kFlowEndMilliseconds, 8},     // or flowEndNanoseconds
    {2, 8},            // packetDeltaCount
    {1, 8},            // octetDeltaCount
    {96, kVariable},   // applicationName
    {372, kVariable},  // applicationCategoryName
};

// The most significant byte goes first, as IPFIX requires, whatever the machine's own order. put32
// and put64 keep that order by writing their high half first.
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}
void put64(std::vector<uint8_t> &out, uint64_t v) {
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}
// Overwrites bytes already in the buffer, for lengths and header fields known only once the rest
// is built. Both at and at + 1 must lie inside it.
void set16(std::vector<uint8_t> &out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}
void set32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    set16(out, at, uint16_t(v >> 16));
    set16(out, at + 2, uint16_t(v));
}

// A variable-length string: its length in one byte, or 255 and two bytes.
void put_string(std::vector<uint8_t> &out, const std::string &s) {
    // A longer string is cut to 65534 bytes, so the length fits the two-byte form. 254 bytes is
    // the longest that takes the short form, since 255 announces the long one: a string of 300
    // bytes starts with 255, 1, 44.
    const size_t n = s.size() < 0xffff ? s.size() : 0xfffe;
    if (n < 255) {
        out.push_back(uint8_t(n));
    } else {
        out.push_back(255);
        put16(out, uint16_t(n));
    }
    out.insert(out.end(), s.begin(), s.begin() + long(n));
}

void put_template(std::vector<uint8_t> &out, bool v6, IpfixTime time) {
    put16(out, ipfix_template_id(v6, time));
    // The field count is the two addresses plus the table, 2 + 9 = 11 here. It follows the table's
    // size by itself.
    put16(out, uint16_t(2 + std::size(kAfterAddresses)));
    put16(out, v6 ? 27 : 8);   // sourceIPv6Address, sourceIPv4Address
    put16(out, v6 ? 16 : 4);
    put16(out, v6 ? 28 : 12);  // destinationIPv6Address, destinationIPv4Address
    put16(out, v6 ? 16 : 4);
    for (const Element &e : kAfterAddresses) {
        uint16_t id = e.id;
        // Only the element number changes with the time unit. Both forms take eight bytes, so the
        // table's length holds for either.
        if (time == IpfixTime::NS && id == kFlowStartMilliseconds) id = kFlowStartNanoseconds;
        if (time == IpfixTime::NS && id == kFlowEndMilliseconds) id = kFlowEndNanoseconds;
        put16(out, id);
        put16(out, e.length);
    }
}

// The part below a millisecond is cut off, not rounded: 1 s and 999999999 ns gives 1999.
uint64_t milliseconds(const struct timespec &t) {
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

uint64_t nanoseconds(const struct timespec &t) { return uint64_t(t.tv_sec) * 1000000000 + uint64_t(t.tv_nsec); }

// the NTP era begins 70 years (17 of them leap) before the epoch
constexpr uint64_t kNtpToEpoch = 2208988800u;

}  // namespace

uint16_t ipfix_template_id(bool v6, IpfixTime time) {
    if (time == IpfixTime::NS) return v6 ? kIpfixTemplate6Ns : kIpfixTemplate4Ns;
    return v6 ? kIpfixTemplate6 : kIpfixTemplate4;
}

uint64_t ipfix_ntp_time(uint64_t ns) {
    const uint64_t seconds = ns / 1000000000 + kNtpToEpoch, part = ns % 1000000000;
    // part * 2^32 stays below 2^62
    const uint64_t fraction = ((part << 32) + 999999999) / 1000000000;
    // The shift keeps the low 32 bits of the seconds, so the count wraps at the end of an NTP era
    // as the format itself does.
    return seconds << 32 | fraction;
}

std::vector<uint8_t> ipfix_template_set(IpfixTime time) {
    std::vector<uint8_t> out;
    put16(out, kTemplateSetId);
    // A placeholder for the set's length, filled in below once both templates are there. The
    // length counts the set header too: 4 + 2 * 48 = 100 bytes.
    put16(out, 0);
    put_template(out, false, time);
    put_template(out, true, time);
    set16(out, 2, uint16_t(out.size()));
    return out;
}

// Appends the fields with no tags or padding, so a reader can find them only through the template
// of the same address family and time unit. The time passed here must be the one that chose the
// template id.
void ipfix_put_record(std::vector<uint8_t> &out, const IpfixRecord &r, IpfixTime time) {
    const size_t len = r.v6 ? 16 : 4;
    out.insert(out.end(), r.source, r.source + len);
    out.insert(out.end(), r.destination, r.destination + len);
    put16(out, r.source_port);
    put16(out, r.destination_port);
    out.push_back(r.protocol);
    if (time == IpfixTime::NS) {
        put64(out, ipfix_ntp_time(r.start_ns));
        put64(out, ipfix_ntp_time(r.end_ns));
    } else {
        put64(out, r.start_ms);
        put64(out, r.end_ms);
    }
    put64(out, r.packets);
    put64(out, r.octets);
    put_string(out, r.application);
    put_string(out, r.category);
}

std::vector<IpfixRecord> ipfix_records(const rvl_flows_record_t &flow) {
    IpfixRecord c;
    c.v6 = flow.ip_version == 6;
    const int family = c.v6 ? AF_INET6 : AF_INET;
    // An address that does not parse in the flow's family gives no records at all, and the flow is
    // left out of the export without an error.
    if (inet_pton(family, flow.client_ip, c.source) != 1 || inet_pton(family, flow.server_ip, c.destination) != 1)
        return {};
    c.source_port = flow.client_port;
    c.destination_port = flow.server_port;
    c.protocol = flow.transport;
    c.start_ms = milliseconds(flow.first_seen);
    c.end_ms = milliseconds(flow.last_seen);
    c.start_ns = nanoseconds(flow.first_seen);
    c.end_ns = nanoseconds(flow.last_seen);
    c.packets = flow.client_packets;
    c.octets = flow.client_bytes;
    c.application = flow.protocol;
    c.category = flow.category;
    // The client's record is made even when its packet count is zero; only the server's depends on
    // having packets.
    std::vector<IpfixRecord> out{c};
    // the server's side over the flow's whole span: a flow keeps no times of
    // each direction
    if (flow.server_packets) {
        IpfixRecord s = c;
        // All 16 bytes are copied for either family. For IPv4 the last 12 are zero and are not
        // encoded.
        std::memcpy(s.source, c.destination, sizeof s.source);
        std::memcpy(s.destination, c.source, sizeof s.destination);
        s.source_port = c.destination_port;
        s.destination_port = c.source_port;
        s.packets = flow.server_packets;
        s.octets = flow.server_bytes;
        out.push_back(std::move(s));
    }
    return out;
}

IpfixEncoder::IpfixEncoder(std::function<bool(const uint8_t *, size_t)> send, std::function<uint32_t()> now,
                           uint32_t domain, size_t max_message, unsigned template_every, IpfixTime time)
    : send_(std::move(send)), now_(std::move(now)), domain_(domain), max_(max_message),
      template_every_(template_every), time_(time) {}

void IpfixEncoder::begin_message() {
    // Room for the message header, which flush fills in when the length is known. It also keeps
    // every set away from offset 0, so set_at_ can use 0 for no open set.
    msg_.assign(kMessageHeader, 0);
    records_ = 0;
    // a collector that starts late, or lost the first message, learns the
    // templates again within a few messages
    if (messages_ == 0 || (template_every_ && messages_ % template_every_ == 0)) {
        const std::vector<uint8_t> t = ipfix_template_set(time_);
        msg_.insert(msg_.end(), t.begin(), t.end());
    }
}

void IpfixEncoder::end_set() {
    // The set's length includes its own four-byte header, hence the count from set_at_ and not
    // from the first record.
    if (set_at_) set16(msg_, set_at_ + 2, uint16_t(msg_.size() - set_at_));
    set_at_ = 0;
    set_id_ = 0;
}

void IpfixEncoder::add(const IpfixRecord &r) {
    std::vector<uint8_t> bytes;
    ipfix_put_record(bytes, r, time_);
    add_encoded(ipfix_template_id(r.v6, time_), bytes.data(), bytes.size());
}

void IpfixEncoder::add_encoded(uint16_t id, const uint8_t *bytes, size_t n) {
    // A record of another template needs a set header as well. With a limit of 1400 and 1340 bytes
    // in hand, a 60-byte record of the open set still fits, while one of another template would
    // make 1404 and sends the message first. flush also closes the set, so the record then opens a
    // new one.
    if (!msg_.empty() && msg_.size() + n + (set_id_ == id ? 0 : kSetHeader) > max_) flush();
    if (msg_.empty()) begin_message();
    // Neighbouring records of one template share a set. Alternating IPv4 and IPv6 records each
    // cost a new header, because the order of arrival is kept.
    if (set_id_ != id) {
        end_set();
        set_at_ = msg_.size();
        set_id_ = id;
        put16(msg_, id);
        put16(msg_, 0);
    }
    msg_.insert(msg_.end(), bytes, bytes + n);
    records_++;
}

void IpfixEncoder::flush() {
    // A run without flows still sends one message, so a file holds its templates even then. Later
    // calls with nothing pending do nothing.
    if (msg_.empty() && messages_ == 0) begin_message();   // the templates, at least
    if (msg_.empty()) return;
    // The open set's length must be written before the header, while set_at_ still points into
    // this message.
    end_set();
    set16(msg_, 0, kIpfixVersion);
    set16(msg_, 2, uint16_t(msg_.size()));
    set32(msg_, 4, now_());
    // Holds the number of records before this message; its own are added only after the send.
    set32(msg_, 8, sequence_);
    set32(msg_, 12, domain_);
    // A send that fails without setting errno then leaves 0 in last_error, not the code of some
    // earlier, unrelated call.
    errno = 0;
    if (send_(msg_.data(), msg_.size())) {
        messages_sent++;
        records_sent += records_;
    } else {
        send_errors++;
        last_error = errno;
    }
    // Counted whether or not the send worked, so failures do not shift the rhythm of the
    // templates.
    messages_++;
    // the sequence counts every record exported, so that a collector sees
    // the gap a lost message leaves
    sequence_ += records_;
    msg_.clear();
    records_ = 0;
}

// ---- the run's exporter ----

struct Ipfix {
    std::string target;   // as given: udp:HOST:PORT, or the file's name
    // Nothing closes this on destruction: ipfix_close and ipfix_abandon must do so. The encoder's
    // send callback holds a copy of the number, so it has to stay open until the last flush.
    int fd = -1;
    bool file = false;
    std::string temp;     // the file's temporary name
    std::unique_ptr<IpfixEncoder> encoder;
};

namespace {

// Messages stay below the path MTU of an ordinary network.
constexpr size_t kMaxMessage = 1400;
constexpr unsigned kTemplateEvery = 32;

bool send_udp(int fd, const uint8_t *p, size_t n) {
    ssize_t w;
    do w = send(fd, p, n, 0);
    while (w < 0 && errno == EINTR);
    if (w < 0) return false;
    // a refusal comes back as an ICMP error: on a near collector already
    // now, on a far one at a later message
    int pending = 0;
    socklen_t len = sizeof pending;
    // Reading SO_ERROR also clears it, so a refusal is charged to this one message and does not
    // fail the next send too. The error may stem from an earlier datagram.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending) {
        errno = pending;
        return false;
    }
    return size_t(w) == n;
}

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that takes nothing sets no errno. EIO gives the caller a reason to print.
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// udp:HOST:PORT (HOST may be [an IPv6 address]) to a connected socket; -1
// after saying why.
int open_udp(const std::string &target) {
    // Drops the first four characters without comparing them, so the caller must pass a target
    // that begins with udp:.
    std::string rest = target.substr(4), host, port;
    // The last colon divides host and port, which leaves the colons of an IPv6 address alone:
    // udp:[::1]:4739 gives [::1] and 4739, and the brackets come off below. Without a colon both
    // stay empty and the usage message follows.
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty()) {
        std::fprintf(stderr, "bastion: --ipfix takes udp:HOST:PORT, not %s\n", target.c_str());
        return -1;
    }
    struct addrinfo hints = {}, *found = nullptr;
    hints.ai_socktype = SOCK_DGRAM;
    const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (gai != 0) {
        std::fprintf(stderr, "bastion: the IPFIX collector %s: %s\n", target.c_str(), gai_strerror(gai));
        return -1;
    }
    int fd = -1, why = 0;
    // Takes the first address that gives a connected socket; if none does, why holds the error of
    // the last one tried. Connecting a UDP socket sends nothing. It fixes the destination for send
    // and lets the kernel report refusals on this socket.
    for (struct addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            why = errno;
            close(fd);
            fd = -1;
        } else if (fd < 0) {
            why = errno;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) std::fprintf(stderr, "bastion: the IPFIX collector %s: %s\n", target.c_str(), std::strerror(why));
    return fd;
}

uint32_t export_time() { return uint32_t(std::time(nullptr)); }

}  // namespace

bool ipfix_open(Run &run) {
    const Options &o = run.opt;
    // No export asked for counts as success and leaves run.ipfix as it was, which is why the
    // functions below test it.
    if (o.ipfix.empty() && o.ipfix_file.empty()) return true;
    auto x = std::make_unique<Ipfix>();
    const IpfixTime time = o.ipfix_ns ? IpfixTime::NS : IpfixTime::MS;
    // The collector wins when both options are set; the file is then not opened.
    if (!o.ipfix.empty()) {
        x->target = o.ipfix;
        x->fd = open_udp(o.ipfix);
        if (x->fd < 0) return false;
        const int fd = x->fd;
        x->encoder = std::make_unique<IpfixEncoder>([fd](const uint8_t *p, size_t n) { return send_udp(fd, p, n); },
                                                    export_time, 1, kMaxMessage, kTemplateEvery, time);
    } else {
        x->target = o.ipfix_file;
        x->file = true;
        x->fd = cli::whole_file_begin(o.ipfix_file, &x->temp);
        if (x->fd < 0) {
            std::fprintf(stderr, "bastion: writing the IPFIX file %s: %s\n", o.ipfix_file.c_str(),
                         std::strerror(errno));
            return false;
        }
        const int fd = x->fd;
        // a file is read from its start: the templates once
        x->encoder = std::make_unique<IpfixEncoder>([fd](const uint8_t *p, size_t n) { return write_all(fd, p, n); },
                                                    export_time, 1, kMaxMessage, 0, time);
    }
    // The run holds a plain pointer from here on. It is set only after everything has opened, so a
    // failed open leaves nothing to close.
    run.ipfix = x.release();
    return true;
}

// Needs an open exporter: run.ipfix is not tested here. The records stay in the encoder until a
// message is full or ipfix_close flushes it.
void ipfix_flow(Run &run, const rvl_flows_record_t &r) {
    for (const IpfixRecord &each : ipfix_records(r)) run.ipfix->encoder->add(each);
}

bool ipfix_beside_lines(const Run &run, IpfixTime *time) {
    if (!run.lines) return false;
    // An open exporter decides the time unit before the option is looked at. When the result is
    // false, *time is left untouched.
    if (run.ipfix) {
        *time = run.ipfix->encoder->time();
        return true;
    }
    if (run.opt.ipfix_records.empty()) return false;
    *time = run.opt.ipfix_records == "ns" ? IpfixTime::NS : IpfixTime::MS;
    return true;
}

std::string ipfix_flow_bytes(const rvl_flows_record_t &r, IpfixTime time) {
    std::string out;
    std::vector<uint8_t> bytes;
    for (const IpfixRecord &each : ipfix_records(r)) {
        bytes.clear();
        ipfix_put_record(bytes, each, time);
        // The id travels with the bytes because the receiving encoder needs it to choose the set.
        // An IPv4 record with two three-letter names is 53 bytes, 57 with this head.
        const uint16_t head[2] = {ipfix_template_id(each.v6, time), uint16_t(bytes.size())};
        out.append(reinterpret_cast<const char *>(head), sizeof head);
        out.append(bytes.begin(), bytes.end());
    }
    return out;
}

namespace {

// Each record beside a line, as (template id, bytes, length); false when
// they are not whole.
template <typename Each>
bool each_record(const std::string &bytes, Each each) {
    for (size_t at = 0; at < bytes.size();) {
        uint16_t head[2];
        if (bytes.size() - at < sizeof head) return false;
        std::memcpy(head, bytes.data() + at, sizeof head);
        at += sizeof head;
        if (bytes.size() - at < head[1]) return false;
        if (!each(head[0], reinterpret_cast<const uint8_t *>(bytes.data() + at), size_t(head[1]))) return false;
        at += head[1];
    }
    return true;
}

}  // namespace

bool ipfix_bytes_valid(const std::string &bytes, IpfixTime time) {
    // a record shorter than its template's fixed part is not one
    return each_record(bytes, [time](uint16_t id, const uint8_t *, size_t n) {
        if (id != ipfix_template_id(false, time) && id != ipfix_template_id(true, time)) return false;
        // 47 bytes: two IPv4 addresses, two ports, the protocol, four eight-byte times and counts,
        // and one length byte for each of two empty names.
        return n >= 4 + 4 + 2 + 2 + 1 + 4 * 8 + 2;
    });
}

// Records ahead of a damaged one are already added when the walk stops, and the result is not
// looked at. The bytes should have passed ipfix_bytes_valid first.
void ipfix_add_bytes(Run &run, const std::string &bytes) {
    IpfixEncoder &e = *run.ipfix->encoder;
    each_record(bytes, [&e](uint16_t id, const uint8_t *p, size_t n) {
        e.add_encoded(id, p, n);
        return true;
    });
}

bool ipfix_merge_records(Run &run, MergeRecords *out) {
    if (!run.ipfix) return false;
    out->check = [](const std::string &bytes, void *arg) {
        return ipfix_bytes_valid(bytes, static_cast<Run *>(arg)->ipfix->encoder->time());
    };
    out->take = [](const std::string &bytes, void *arg) { ipfix_add_bytes(*static_cast<Run *>(arg), bytes); };
    // The lambdas capture nothing and get the run through arg, so the run must outlive the use of
    // *out.
    out->arg = &run;
    return true;
}

// The pointer leads into the Ipfix object and is dead once ipfix_close or ipfix_abandon has run.
const char *ipfix_temp_name(const Run &run) {
    return run.ipfix && run.ipfix->file ? run.ipfix->temp.c_str() : nullptr;
}

// Records still waiting in the encoder are dropped, not flushed. Clearing run.ipfix makes a second
// call, or a later ipfix_close, do nothing.
void ipfix_abandon(Run &run) {
    if (!run.ipfix) return;
    std::unique_ptr<Ipfix> x(run.ipfix);
    run.ipfix = nullptr;
    close(x->fd);
    if (x->file) cli::whole_file_abandon(x->temp);
}

bool ipfix_close(Run &run) {
    if (!run.ipfix) return true;
    std::unique_ptr<Ipfix> x(run.ipfix);
    run.ipfix = nullptr;
    IpfixEncoder &e = *x->encoder;
    // The last message goes out before the error count is read, so its failure counts as well.
    e.flush();
    bool ok = true;
    if (x->file) {
        if (run.failed_at_once) {
            // nothing was read: no file, as no output
            close(x->fd);
            cli::whole_file_abandon(x->temp);
        } else if (e.send_errors) {
            errno = e.last_error;
            close(x->fd);
            cli::whole_file_abandon(x->temp);
            ok = false;
        } else if (close(x->fd) != 0 || !cli::whole_file_finish(x->temp, x->target)) {
            e.last_error = errno;
            ok = false;
        }
        if (!ok) std::fprintf(stderr, "bastion: writing the IPFIX file %s: %s\n", x->target.c_str(),
                              std::strerror(e.last_error));
    } else {
        close(x->fd);
        // Lost datagrams are reported but leave the result true: only a file that could not be
        // written makes this function fail.
        if (e.send_errors)
            std::fprintf(stderr, "bastion: IPFIX to %s: %llu of %llu messages not sent (%s)\n", x->target.c_str(),
                         (unsigned long long)e.send_errors, (unsigned long long)(e.send_errors + e.messages_sent),
                         std::strerror(e.last_error));
    }
    run.ipfix_counts = {e.records_sent, e.messages_sent, e.send_errors};
    return ok;
}

}  // namespace bastion

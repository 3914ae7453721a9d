// gen_trace: writes a large, realistic-looking pcap trace for benchmarks.
//
//   gen_trace [--packets N] [--flows N] [--seed N] [--snaplen N] [--gzip] [--level N] [--start SECONDS] OUTPUT
//
// Flows start spread over the trace and interleave the way concurrent
// connections do. A TCP flow has its handshake, the client's first payload
// (HTTP, TLS ClientHello, SMTP, SSH, BitTorrent, or something unnamed), the
// server's answer, a few data segments and its FIN exchange; UDP flows are DNS,
// NTP and QUIC-like exchanges. Addresses, ports, sequence numbers and payloads
// vary from flow to flow; checksums are right. Defaults: 1000000 packets of
// 100000 flows, Ethernet, microsecond timestamps, written through fennel (gzip
// with --gzip). The same generator is linked into the benchmarks that make
// their own traces (gen_trace_write).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "fennel.h"
#include "gen_trace.h"

namespace {

// xorshift: fast, and the same trace for the same seed everywhere
struct Rng {
    uint64_t s;
    // Adding 1 keeps seed 0 from giving an all-zero state, which xorshift can never leave: every
    // later draw would be 0.
    explicit Rng(uint64_t seed) : s(seed * 0x9e3779b97f4a7c15ull + 1) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // n must not be 0. Results run from 0 to n - 1, so chance(15) is true for the draws 0 to 14
    // out of 100.
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
};

// The order matters: gen_trace_write takes everything up to TCP_OTHER as TCP and indexes its port
// table with the enum value. A new entry needs its place in both.
enum class App { HTTP, TLS, SSH, SMTP, BITTORRENT, TCP_OTHER, DNS, NTP, QUIC };

// Bulk data is made when its packet is written, so the flows waiting in the
// table hold only their first, meaningful payloads.
enum class Fill : uint8_t { TEXT, RANDOM, HTML };

// One packet still to be sent. build_flow and tcp_data fill these with brace lists, so the order
// of the fields is part of their use; the last two may be left out, which gives a segment with
// exactly the payload stored here.
struct Seg {
    bool from_client;
    uint8_t flags;          // TCP flags; 0 for UDP
    std::string payload;    // Fill::TEXT
    Fill fill = Fill::TEXT;
    // Number of bytes to make when fill is RANDOM or HTML; not read for TEXT.
    uint16_t fill_len = 0;
};

struct Flow {
    App app;
    bool tcp;
    uint32_t client_ip, server_ip;
    uint16_t client_port, server_port;
    // The next sequence number each side will send. build_frame advances them as frames are made,
    // and each side's value serves as the other side's acknowledgement number.
    uint32_t client_seq, server_seq;
    std::vector<Seg> segs;
    // Index in segs of the next segment to send; set back to 0 when the flow is run again.
    size_t next = 0;
    double t;               // time of the next packet
    uint16_t ip_id_c, ip_id_s;
};

constexpr uint8_t F_FIN = 0x01, F_SYN = 0x02, F_PSH = 0x08, F_ACK = 0x10;

// Each draw gives eight bytes, taken out by shifts so that the host's byte order doesn't matter.
// The inner bound cuts the last draw short: n = 20 takes three draws and uses four bytes of the
// third.
std::string random_bytes(Rng &rng, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = rng.next();
        for (size_t j = 0; j < 8 && i + j < n; j++) s[i + j] = (char)(v >> (8 * j));
    }
    return s;
}

// text that compresses like web pages do
std::string html_bytes(Rng &rng, size_t n) {
    static const char *words[] = {"<div class=\"item\">", "</div>", "<a href=\"/news/", "\">", "</a>", "the ",
                                  "network ", "trace ", "<p>", "</p>", "flow ", "packet ", "2024 ", "server ",
                                  "<span>", "</span>", "\n", "  ", "data ", "report "};
    std::string s;
    // The loop may run past n by one word and a number, at most 18 + 5 bytes, so the 32 spare
    // bytes avoid a reallocation before the final cut to n.
    s.reserve(n + 32);
    while (s.size() < n) {
        s += words[rng.below(20)];
        if (rng.chance(10)) s += std::to_string(rng.below(100000));
    }
    s.resize(n);
    return s;
}

std::string host_name(Rng &rng) {
    static const char *names[] = {"www.example", "cdn.static", "api.service", "mail.corp", "img.media",
                                  "update.vendor", "login.portal", "video.stream"};
    static const char *tlds[] = {".com", ".net", ".org", ".io", ".de"};
    return std::string(names[rng.below(8)]) + std::to_string(rng.below(500)) + tlds[rng.below(5)];
}

// Appends in network byte order, high byte first, as do put24 and the TLS and DNS builders that
// use them.
void put16(std::string &s, uint16_t v) {
    s += (char)(v >> 8);
    s += (char)v;
}

void put24(std::string &s, uint32_t v) {
    s += (char)(v >> 16);
    s += (char)(v >> 8);
    s += (char)v;
}

// A TLS record (version 3.minor) holding one handshake message of the given
// type: body, then its extensions with their length in front.
std::string tls_handshake(char type, char minor, std::string body, const std::string &ext) {
    put16(body, (uint16_t)ext.size());
    body += ext;
    std::string hs;
    hs += type;
    put24(hs, (uint32_t)body.size());
    hs += body;
    std::string rec = "\x16\x03";
    rec += minor;
    put16(rec, (uint16_t)hs.size());
    return rec + hs;
}

std::string tls_client_hello(Rng &rng, const std::string &sni) {
    std::string body;
    put16(body, 0x0303);
    body += random_bytes(rng, 32);
    body += (char)32;
    body += random_bytes(rng, 32);
    static const uint16_t suites[] = {0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0x009c};
    // The length field counts bytes, not suites: ten suites of two bytes give 20.
    put16(body, sizeof suites);
    for (uint16_t c : suites) put16(body, c);
    body += (char)1;
    body += (char)0;
    std::string ext;
    // server_name
    put16(ext, 0);
    // Three nested lengths: the extension holds a 2-byte list length, a type byte, a 2-byte name
    // length and the name. A 16-character name gives 21, 19 and 16.
    put16(ext, (uint16_t)(sni.size() + 5));
    put16(ext, (uint16_t)(sni.size() + 3));
    ext += (char)0;
    put16(ext, (uint16_t)sni.size());
    ext += sni;
    // supported_groups, ec_point_formats, ALPN, supported_versions, key_share
    ext += std::string("\x00\x0a\x00\x08\x00\x06\x00\x1d\x00\x17\x00\x18", 12);
    ext += std::string("\x00\x0b\x00\x02\x01\x00", 6);
    ext += std::string("\x00\x10\x00\x0e\x00\x0c\x02h2\x08http/1.1", 18);
    ext += std::string("\x00\x2b\x00\x05\x04\x03\x04\x03\x03", 9);
    put16(ext, 0x0033);
    // 38 is the 2-byte list length plus 36; 36 is the group, the key length and the 32 key bytes.
    put16(ext, 38);
    put16(ext, 36);
    put16(ext, 0x001d);
    put16(ext, 32);
    ext += random_bytes(rng, 32);
    return tls_handshake(1, 0x01, body, ext);
}

std::string tls_server_hello(Rng &rng) {
    std::string body;
    put16(body, 0x0303);
    body += random_bytes(rng, 32);
    body += (char)32;
    body += random_bytes(rng, 32);
    put16(body, 0x1301);
    body += (char)0;
    std::string ext = std::string("\x00\x2b\x00\x02\x03\x04", 6);
    put16(ext, 0x0033);
    put16(ext, 36);
    put16(ext, 0x001d);
    put16(ext, 32);
    ext += random_bytes(rng, 32);
    std::string rec = tls_handshake(2, 0x03, body, ext);
    // ChangeCipherSpec and the first encrypted records follow in the same segment
    rec += std::string("\x14\x03\x03\x00\x01\x01", 6);
    // With the 127-byte hello, the 6 bytes above and a 5-byte record header, at most 1299 bytes
    // here make 1437, so the answer still fits one segment of 1448.
    size_t n = 1000 + rng.below(300);
    rec += "\x17\x03\x03";
    put16(rec, (uint16_t)n);
    rec += random_bytes(rng, n);
    return rec;
}

std::string dns_name(const std::string &name) {
    std::string out;
    size_t at = 0;
    // Each label gets its length in front, and a zero byte ends the name: "cdn.static7.io" becomes
    // 3 cdn 7 static7 2 io 0. The last label has no dot after it, so the end of the name stands
    // in, and at then passes the size and ends the loop.
    while (at <= name.size()) {
        size_t dot = name.find('.', at);
        if (dot == std::string::npos) dot = name.size();
        out += (char)(dot - at);
        out += name.substr(at, dot - at);
        at = dot + 1;
    }
    out += (char)0;
    return out;
}

// Appends count data segments, about 15 in 100 from the client, each followed half of the time by
// a bare ACK from the other side. Only sizes and fill kinds are stored; build_frame makes the
// bytes. Sizes are 1448, or 100 to 1399 for about 30 in 100.
void tcp_data(Rng &rng, Flow &f, bool html, unsigned count) {
    for (unsigned i = 0; i < count; i++) {
        bool from_client = rng.chance(15);
        size_t n = rng.chance(70) ? 1448 : 100 + rng.below(1300);
        f.segs.push_back({from_client, F_ACK, "", html && !from_client ? Fill::HTML : Fill::RANDOM, (uint16_t)n});
        if (rng.chance(50)) f.segs.push_back({!from_client, F_ACK, ""});
    }
}

// Appends the application's own packets to f.segs, and needs f.app set. For TCP the caller puts
// the handshake in before this call and the FIN exchange after it, because segments are sent in
// list order.
void build_flow(Rng &rng, Flow &f) {
    std::string host = host_name(rng);
    switch (f.app) {
        case App::HTTP: {
            static const char *paths[] = {"/", "/index.html", "/api/v1/items", "/static/app.js", "/images/logo.png"};
            std::string req = "GET " + std::string(paths[rng.below(5)]) + "?id=" + std::to_string(rng.below(1000000)) +
                              " HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
                              "Accept: text/html,application/xhtml+xml\r\nAccept-Encoding: gzip, deflate\r\n"
                              "Connection: keep-alive\r\n\r\n";
            size_t len = 500 + rng.below(20000);
            std::string resp = "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/html; charset=utf-8\r\n"
                               "Content-Length: " + std::to_string(len) + "\r\nConnection: keep-alive\r\n\r\n";
            // Fills the first response segment up to 1448 bytes: a 127-byte header leaves 1321.
            // The sizes are unsigned, so a header longer than 1448 would wrap to a huge number;
            // the comparison catches that and adds nothing.
            resp += html_bytes(rng, 1448 - resp.size() > 1448 ? 0 : 1448 - resp.size());
            f.segs.push_back({true, F_ACK | F_PSH, req});
            f.segs.push_back({false, F_ACK, resp});
            tcp_data(rng, f, true, rng.below(6));
            break;
        }
        case App::TLS:
            f.segs.push_back({true, F_ACK | F_PSH, tls_client_hello(rng, host)});
            f.segs.push_back({false, F_ACK | F_PSH, tls_server_hello(rng)});
            tcp_data(rng, f, false, rng.below(6));
            break;
        case App::SSH:
            // In SSH and SMTP flows the server sends the first payload, unlike in the other TCP
            // cases.
            f.segs.push_back({false, F_ACK | F_PSH, "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u2\r\n"});
            f.segs.push_back({true, F_ACK | F_PSH, "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u2\r\n"});
            tcp_data(rng, f, false, rng.below(5));
            break;
        case App::SMTP:
            f.segs.push_back({false, F_ACK | F_PSH, "220 " + host + " ESMTP Postfix (Debian/GNU)\r\n"});
            f.segs.push_back({true, F_ACK | F_PSH, "EHLO client" + std::to_string(rng.below(1000)) + ".example.net\r\n"});
            f.segs.push_back({false, F_ACK | F_PSH,
                              "250-" + host + "\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n250 8BITMIME\r\n"});
            tcp_data(rng, f, false, rng.below(3));
            break;
        case App::BITTORRENT: {
            // The length byte stands in a literal of its own because a hex escape takes in every
            // hex digit after it: written together, the B of BitTorrent would become part of the
            // escape.
            std::string hs = std::string("\x13") + "BitTorrent protocol" + std::string(8, '\0') + random_bytes(rng, 40);
            f.segs.push_back({true, F_ACK | F_PSH, hs});
            f.segs.push_back({false, F_ACK | F_PSH, hs});
            tcp_data(rng, f, false, rng.below(6));
            break;
        }
        case App::TCP_OTHER:
            f.segs.push_back({true, F_ACK | F_PSH, random_bytes(rng, 20 + rng.below(400))});
            f.segs.push_back({false, F_ACK | F_PSH, random_bytes(rng, 20 + rng.below(1000))});
            tcp_data(rng, f, false, rng.below(4));
            break;
        case App::DNS: {
            std::string q;
            put16(q, (uint16_t)rng.next());
            q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
            q += dns_name(host);
            q += std::string("\x00\x01\x00\x01", 4);
            // The answer starts as a copy of the query, so its ID and question match. Then the
            // flag bytes are patched, and the answer count, whose low byte is at offset 7, becomes
            // 1.
            std::string r = q;
            r[2] = (char)0x81;
            r[3] = (char)0x80;
            r[7] = 1;
            // The record's name is a compression pointer to offset 12, where the question's name
            // begins right after the 12-byte header. The last two bytes announce the four address
            // bytes added next.
            r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x0e\x10\x00\x04", 12);
            r += random_bytes(rng, 4);
            f.segs.push_back({true, 0, q});
            f.segs.push_back({false, 0, r});
            break;
        }
        case App::NTP: {
            std::string q = std::string("\xe3\x00\x06\xec", 4) + std::string(36, '\0') + random_bytes(rng, 8);
            std::string r = std::string("\x24\x02\x06\xe9", 4) + random_bytes(rng, 44);
            f.segs.push_back({true, 0, q});
            f.segs.push_back({false, 0, r});
            break;
        }
        case App::QUIC: {
            unsigned n = 2 + rng.below(6);
            for (unsigned i = 0; i < n; i++) {
                bool from_client = i % 2 == 0;
                std::string p;
                p += (char)(0xc0 | rng.below(16));
                p += std::string("\x00\x00\x00\x01", 4);
                p += (char)8;
                p += random_bytes(rng, 8);
                p += (char)8;
                p += random_bytes(rng, 8);
                // The header so far is 23 bytes and counts toward the total: the client's first
                // datagram gets 1177 random bytes to reach 1200, later ones total 200 to 1199.
                p += random_bytes(rng, (i == 0 ? 1200 : 200 + rng.below(1000)) - p.size());
                f.segs.push_back({from_client, 0, p});
            }
            break;
        }
    }
}

// The Internet checksum: adds big-endian 16-bit words, pads an odd last byte with zero, folds the
// carries back in and returns the complement. A sum of 0x2abcd folds to 0xabcf and gives 0x5430.
// The checksum field must be zero beforehand; sum lets the caller add in a pseudo-header.
uint16_t ip_checksum(const uint8_t *p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += (uint32_t)(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return (uint16_t)~sum;
}

void be16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// One Ethernet/IPv4/TCP-or-UDP frame into out; returns its length.
size_t build_frame(Rng &rng, Flow &f, const Seg &seg, uint8_t *out) {
    Seg filled;
    const Seg *sp = &seg;
    if (seg.fill != Fill::TEXT) {
        // Bulk data goes into a local copy, so the flow's own segment stays small and can be
        // filled afresh if the flow is run again.
        filled = seg;
        filled.payload = seg.fill == Fill::HTML ? html_bytes(rng, seg.fill_len) : random_bytes(rng, seg.fill_len);
        sp = &filled;
    }
    const Seg &s = *sp;
    bool c = s.from_client;
    uint8_t *eth = out;
    static const uint8_t client_mac[6] = {0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
    static const uint8_t router_mac[6] = {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x10};
    memcpy(eth, c ? router_mac : client_mac, 6);
    memcpy(eth + 6, c ? client_mac : router_mac, 6);
    be16(eth + 12, 0x0800);
    uint8_t *ip = eth + 14;
    // A SYN carries 12 bytes of options; the same condition sets hlen below, and the two must
    // agree or the lengths and the payload position drift apart.
    size_t l4len = (f.tcp ? 20 + (s.flags & F_SYN ? 12 : 0) : 8) + s.payload.size();
    ip[0] = 0x45;
    ip[1] = 0;
    be16(ip + 2, (uint16_t)(20 + l4len));
    be16(ip + 4, c ? f.ip_id_c++ : f.ip_id_s++);
    be16(ip + 6, 0x4000);
    ip[8] = c ? 64 : 52;
    ip[9] = f.tcp ? 6 : 17;
    be16(ip + 10, 0);
    be32(ip + 12, c ? f.client_ip : f.server_ip);
    be32(ip + 16, c ? f.server_ip : f.client_ip);
    // Computed last, after the field was zeroed and every other header byte was set.
    be16(ip + 10, ip_checksum(ip, 20));
    uint8_t *l4 = ip + 20;
    uint16_t sport = c ? f.client_port : f.server_port, dport = c ? f.server_port : f.client_port;
    size_t hlen;
    if (f.tcp) {
        hlen = 20 + (s.flags & F_SYN ? 12 : 0);
        be16(l4, sport);
        be16(l4 + 2, dport);
        // A reference, because the sender's number is advanced below; the acknowledgement is the
        // other side's number as it stands now.
        uint32_t &seq = c ? f.client_seq : f.server_seq;
        uint32_t ack = c ? f.server_seq : f.client_seq;
        be32(l4 + 4, seq);
        be32(l4 + 8, s.flags & F_ACK ? ack : 0);
        // The header length in 32-bit words sits in the upper four bits: 20 bytes give 0x50, and
        // 32 bytes with the SYN options give 0x80.
        l4[12] = (uint8_t)((hlen / 4) << 4);
        l4[13] = s.flags;
        be16(l4 + 14, c ? 64240 : 65160);
        be16(l4 + 16, 0);
        be16(l4 + 18, 0);
        if (s.flags & F_SYN) {
            // MSS, SACK permitted, window scale
            static const uint8_t opts[12] = {2, 4, 0x05, 0xb4, 4, 2, 1, 3, 3, 7, 1, 1};
            memcpy(l4 + 20, opts, 12);
        }
        // SYN and FIN each take up one sequence number as if they were a byte of data. This
        // follows the header writes, so the frame carries the old value; the 32-bit sum wraps as
        // TCP's numbers do.
        seq += (uint32_t)s.payload.size() + ((s.flags & (F_SYN | F_FIN)) ? 1 : 0);
    } else {
        hlen = 8;
        be16(l4, sport);
        be16(l4 + 2, dport);
        be16(l4 + 4, (uint16_t)(8 + s.payload.size()));
        be16(l4 + 6, 0);
    }
    memcpy(l4 + hlen, s.payload.data(), s.payload.size());
    // the pseudo-header, then the segment
    uint32_t sum = (f.client_ip >> 16) + (f.client_ip & 0xffff) + (f.server_ip >> 16) + (f.server_ip & 0xffff) +
                   (uint32_t)(f.tcp ? 6 : 17) + (uint32_t)l4len;
    // The pseudo-header sum doesn't depend on direction, since adding source and destination in
    // either order gives the same result.
    uint16_t ck = ip_checksum(l4, l4len, sum);
    // In UDP over IPv4 a zero checksum means that none was computed, so a computed zero is sent as
    // 0xffff, its equal in ones' complement.
    if (!f.tcp && ck == 0) ck = 0xffff;
    be16(l4 + (f.tcp ? 16 : 6), ck);
    return 14 + 20 + l4len;
}

// The time and flow index of a flow's next packet. The comparison is reversed because
// std::priority_queue puts the largest element on top, and here the earliest time must come out
// first.
struct Pending {
    double t;
    size_t flow;
    bool operator<(const Pending &o) const { return t > o.t; }
};

// Collects pcap records in memory and hands them on in large blocks. It neither closes the handle
// nor flushes on destruction, so the caller must call header first, flush after the last packet,
// and then destroy the handle.
class Writer {
public:
    Writer(iow_t *w, uint32_t snaplen) : w_(w), snaplen_(snaplen) { buf_.reserve(1 << 20); }
    bool header() {
        uint8_t h[24];
        uint32_t magic = 0xa1b2c3d4, zero = 0, snap = snaplen_, link = 1;
        uint16_t major = 2, minor = 4;
        // Fields are copied in the host's byte order; pcap readers learn that order from the magic
        // number.
        memcpy(h, &magic, 4);
        memcpy(h + 4, &major, 2);
        memcpy(h + 6, &minor, 2);
        memcpy(h + 8, &zero, 4);
        memcpy(h + 12, &zero, 4);
        memcpy(h + 16, &snap, 4);
        memcpy(h + 20, &link, 4);
        buf_.insert(buf_.end(), h, h + 24);
        return true;
    }
    bool packet(double t, const uint8_t *frame, size_t len) {
        uint32_t h[4];
        h[0] = (uint32_t)t;
        // Splits the time into whole seconds and microseconds: 1700000000.25 becomes 1700000000
        // and 250000. The clamp below keeps the fraction under one second.
        h[1] = (uint32_t)((t - (double)h[0]) * 1e6);
        if (h[1] >= 1000000) h[1] = 999999;
        // Only the stored bytes are cut; the record keeps the true length as well. With a snaplen
        // of 96, a 1502-byte frame is stored as 96 bytes with length 1502.
        size_t cap = len < snaplen_ ? len : snaplen_;
        h[2] = (uint32_t)cap;
        h[3] = (uint32_t)len;
        const uint8_t *hp = (const uint8_t *)h;
        buf_.insert(buf_.end(), hp, hp + 16);
        buf_.insert(buf_.end(), frame, frame + cap);
        // Flushes once fewer than 70000 bytes of the reserved megabyte are left, so the next
        // record fits without the buffer growing. Most calls only copy, and false can only come
        // from a failed flush.
        return buf_.size() < (1 << 20) - 70000 || flush();
    }
    bool flush() {
        // A short write counts as failure and leaves the buffer as it was. An empty buffer is a
        // success without a write.
        if (!buf_.empty() && fennel_wwrite(w_, buf_.data(), (int64_t)buf_.size()) != (int64_t)buf_.size()) return false;
        buf_.clear();
        return true;
    }

private:
    iow_t *w_;
    uint32_t snaplen_;
    std::vector<uint8_t> buf_;
};

}  // namespace

// Builds all flows first, then takes the earliest waiting packet from the queue until the count is
// reached. All randomness comes from the one Rng, so adding, removing or moving a draw changes the
// rest of the trace. error may be null.
int gen_trace_write(const GenTraceOptions &opt, const char *path, std::string *error) {
    Rng rng(opt.seed);
    iow_t *w = fennel_wcreate(path, opt.gzip ? FENNEL_COMPRESS_ZLIB : FENNEL_COMPRESS_NONE, opt.gzip ? opt.level : 0, 0);
    if (!w) {
        if (error) *error = std::string(path) + ": " + (errno ? strerror(errno) : fennel_strerror());
        return -1;
    }
    Writer out(w, opt.snaplen);
    out.header();

    // flows start spread over the trace; its length follows from the packet rate
    double duration = (double)opt.packets / 100000.0 + 1.0;
    double t0 = 1700000000.0 + double(opt.start);
    std::vector<Flow> flows(opt.flows);
    std::priority_queue<Pending> queue;
    uint32_t servers[2048];
    for (uint32_t &s : servers) s = (uint32_t)(93u << 24 | (184u + rng.below(40)) << 16 | rng.below(65536));
    for (size_t i = 0; i < opt.flows; i++) {
        Flow &f = flows[i];
        // The limits are cumulative: 20 in 100 flows are HTTP, 32 TLS, 4 each SSH, SMTP and
        // BitTorrent, 6 other TCP, 18 DNS, 4 NTP and the remaining 8 QUIC.
        unsigned pick = rng.below(100);
        f.app = pick < 20   ? App::HTTP
                : pick < 52 ? App::TLS
                : pick < 56 ? App::SSH
                : pick < 60 ? App::SMTP
                : pick < 64 ? App::BITTORRENT
                : pick < 70 ? App::TCP_OTHER
                : pick < 88 ? App::DNS
                : pick < 92 ? App::NTP
                            : App::QUIC;
        f.tcp = f.app <= App::TCP_OTHER;
        f.client_ip = 10u << 24 | rng.below(1u << 20);
        f.server_ip = servers[rng.below(2048)];
        f.client_port = (uint16_t)(32768 + rng.below(28000));
        // One port per App value, in enum order. The 0 is a placeholder for TCP_OTHER, replaced
        // just below.
        static const uint16_t ports[] = {80, 443, 22, 25, 6881, 0, 53, 123, 443};
        f.server_port = ports[(int)f.app];
        if (f.app == App::TCP_OTHER) f.server_port = (uint16_t)(1024 + rng.below(60000));
        if (f.app == App::BITTORRENT) f.server_port = (uint16_t)(6881 + rng.below(9));
        f.client_seq = (uint32_t)rng.next();
        f.server_seq = (uint32_t)rng.next();
        f.ip_id_c = (uint16_t)rng.next();
        f.ip_id_s = (uint16_t)rng.next();
        if (f.tcp) {
            f.segs.push_back({true, F_SYN, ""});
            f.segs.push_back({false, F_SYN | F_ACK, ""});
            f.segs.push_back({true, F_ACK, ""});
        }
        build_flow(rng, f);
        if (f.tcp) {
            f.segs.push_back({true, F_FIN | F_ACK, ""});
            f.segs.push_back({false, F_FIN | F_ACK, ""});
            f.segs.push_back({true, F_ACK, ""});
        }
        // A uniform start within the duration: a million packets give 11 seconds, so a draw of
        // 500000 starts the flow 5.5 seconds in.
        f.t = t0 + duration * (double)rng.below(1000000) / 1000000.0;
        // Each flow has at most one entry in the queue; the next is pushed only after its packet
        // is written. This keeps a flow's packets in order.
        queue.push({f.t, i});
    }

    std::vector<uint8_t> frame(70000);
    size_t written = 0;
    int rc = 0;
    while (written < opt.packets) {
        if (queue.empty()) {
            // every flow ended before the count was reached: start them over later
            t0 += duration;
            // The same segments are sent again from a new client port, while sequence numbers and
            // IP IDs run on from where they stopped.
            for (size_t i = 0; i < flows.size(); i++) {
                flows[i].next = 0;
                flows[i].client_port = (uint16_t)(32768 + rng.below(28000));
                flows[i].t = t0 + duration * (double)rng.below(1000000) / 1000000.0;
                queue.push({flows[i].t, i});
            }
            // With no flows at all the queue would stay empty, so the loop ends here and the file
            // holds just its header.
            if (flows.empty()) break;
        }
        Pending p = queue.top();
        queue.pop();
        Flow &f = flows[p.flow];
        // The index is in range because a flow is queued only while it has segments left, and
        // build_flow gives every kind of flow at least two.
        const Seg &s = f.segs[f.next++];
        size_t len = build_frame(rng, f, s, frame.data());
        if (!out.packet(p.t, frame.data(), len)) {
            rc = -1;
            break;
        }
        written++;
        if (f.next < f.segs.size()) {
            // round trips early in a flow, bursts of data later
            double gap = f.next < 4 ? 0.002 + 0.05 * (double)rng.below(1000) / 1000.0 : 0.0002 * (double)(1 + rng.below(50));
            // Gaps are 2 to about 52 ms before a flow's second to fourth packets, then 0.2 to 10
            // ms. A finished flow isn't pushed again.
            queue.push({p.t + gap, p.flow});
        }
    }
    if (rc == 0 && !out.flush()) rc = -1;
    // Runs after a failure too, so the handle is always released; an error on closing also makes
    // the whole call fail.
    if (fennel_wdestroy(w) != 0) rc = -1;
    if (rc != 0 && error) *error = std::string(path) + ": write failed: " + fennel_strerror();
    return rc;
}

#ifndef GEN_TRACE_NO_MAIN
static void usage(const char *prog) {
    fprintf(stderr, "Usage: %s [--packets N] [--flows N] [--seed N] [--snaplen N] [--gzip] [--level N] [--start SECONDS] OUTPUT\n", prog);
}

int main(int argc, char **argv) {
    GenTraceOptions opt;
    const char *output = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Reads the option's value and moves i past it. It fails on a missing or empty argument,
        // trailing characters or overflow, and leaves v alone then.
        auto number = [&](uint64_t &v) {
            if (i + 1 >= argc) return false;
            char *end;
            errno = 0;
            unsigned long long n = strtoull(argv[++i], &end, 10);
            if (errno || *end || end == argv[i]) return false;
            v = n;
            return true;
        };
        uint64_t v;
        // A missing, malformed or out-of-range value makes its condition false. No later option
        // name matches, and the leading dash rules out an output path, so the chain ends in the
        // usage message.
        if (a == "--packets" && number(v)) {
            opt.packets = v;
        } else if (a == "--flows" && number(v) && v > 0) {
            opt.flows = v;
        } else if (a == "--seed" && number(v)) {
            opt.seed = v;
        } else if (a == "--snaplen" && number(v) && v > 0 && v <= 262144) {
            opt.snaplen = (uint32_t)v;
        } else if (a == "--level" && number(v) && v <= 9) {
            opt.level = (int)v;
        } else if (a == "--start" && number(v)) {
            opt.start = v;
        } else if (a == "--gzip") {
            opt.gzip = true;
        } else if (!output && a[0] != '-') {
            // Points into argv, which outlives the loop; the string a is gone after each turn. A
            // second path ends in the usage message because output is already set.
            output = argv[i];
        } else {
            usage(argv[0]);
            return 1;
        }
    }
    if (!output) {
        usage(argv[0]);
        return 1;
    }
    std::string error;
    if (gen_trace_write(opt, output, &error) != 0) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
#endif

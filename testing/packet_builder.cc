/*
 * Turns a list of protocol layers into packet bytes, wraps packets in a pcap capture, and gives
 * tests scratch folders, file access and a shell command runner. The builder calls that add a
 * layer go from the outermost to the innermost, and option calls change the newest layer they fit,
 * so an option must follow its layer. Nothing is encoded until build(), which passes the list to
 * serialize(); that works from the last layer back to the first, because outer lengths and
 * checksums depend on finished inner bytes. The command runner uses the scratch folder and file
 * helpers to feed input and collect output.
 */
#include "packet_builder.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace suite_testing {

namespace {

// Writes in network order, high byte first, whatever the host's order: 0x0800 becomes 08 00.
void put16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes &b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
// Overwrites two bytes that must already exist. The checksum cases write a zero field first, sum
// the header, then patch the result in here.
void set16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// Throws unless six hex fields can be read; each is then cut to its low byte.
Bytes parse_mac(const std::string &text) {
    Bytes mac(6);
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        throw std::invalid_argument("bad MAC address " + text);
    for (int i = 0; i < 6; i++) mac[i] = uint8_t(v[i]);
    return mac;
}

// The family sizes the buffer before inet_pton fills it with 4 or 16 bytes in network order, so
// text of the other family throws.
Bytes parse_ip(const std::string &text, int family) {
    Bytes out(family == AF_INET ? 4 : 16);
    if (inet_pton(family, text.c_str(), out.data()) != 1) throw std::invalid_argument("bad address " + text);
    return out;
}

// Adds big-endian 16-bit words and leaves the carries in the upper half for fold(). An odd last
// byte counts as a high byte followed by zero: 01 02 03 gives 0x0102 + 0x0300 = 0x0402. When sums
// are chained, only the last piece may therefore have an odd length.
uint32_t sum16(const uint8_t *p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

// Adding the carry back can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1, and the
// complement returned is 0xfffe.
uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

using Layer = PacketBuilder::Layer;

// The type an outer header writes to announce the layer at index next. It is 0 when there is no
// such layer or when its kind has no type here, such as a plain payload.
uint16_t ethertype_for(const std::vector<Layer> &layers, size_t next) {
    if (next >= layers.size()) return 0;
    switch (layers[next].kind) {
        case Layer::IPV4: return 0x0800;
        case Layer::IPV6: return 0x86DD;
        // A tag is announced by its own TPID. With eth, a vlan of TPID 0x88a8 and ipv4, the
        // Ethernet header carries 0x88a8 and the tag carries 0x0800.
        case Layer::VLAN: return uint16_t(layers[next].n2);
        case Layer::MPLS: return 0x8847;
        case Layer::PPPOE: return 0x8864;
        default: return 0;
    }
}

// IP inside IP gets 4 or 41, so a tunnel needs nothing more than a second IP layer.
uint8_t ipproto_for(const std::vector<Layer> &layers, size_t next) {
    if (next >= layers.size()) return 59;   // no next header
    switch (layers[next].kind) {
        case Layer::TCP: return 6;
        case Layer::UDP: return 17;
        case Layer::ICMP: return 1;
        case Layer::ICMP6: return 58;
        case Layer::IPV4: return 4;
        case Layer::IPV6: return 41;
        default: return 253;   // experimental: raw bytes
    }
}

// Pseudo-header sum of the IP layer that encloses layer i.
uint32_t pseudo_sum(const std::vector<Layer> &layers, size_t i, uint8_t proto, size_t length) {
    // Walks outwards from layer i and stops at the nearest IP layer, so TCP inside a tunnel is
    // summed with the inner addresses. Testing before the decrement ends the unsigned loop cleanly
    // at index 0.
    for (size_t j = i; j-- > 0;) {
        const Layer &ip = layers[j];
        if (ip.kind == Layer::IPV4 || ip.kind == Layer::IPV6) {
            uint32_t sum = sum16(ip.a.data(), ip.a.size());
            sum = sum16(ip.b.data(), ip.b.size(), sum);
            // The protocol comes from the caller, not from the IP header, so extension headers or
            // a forced protocol number do not alter the transport checksum.
            sum += proto;
            // The length is added as two 16-bit halves: 0x10004 adds 1 + 4. The order of the words
            // does not affect the sum, so one routine serves both IP versions.
            sum += uint32_t(length >> 16) + uint32_t(length & 0xffff);
            return sum;
        }
    }
    // Without an enclosing IP layer the checksum covers only the transport header and its data.
    return 0;
}

// At each step inner holds all layers after i, already encoded. A case builds only its own header
// in h and may read inner for lengths and checksums; the end of the loop joins the two. An empty
// list gives no bytes.
Bytes serialize(const std::vector<Layer> &layers) {
    Bytes inner;
    for (size_t i = layers.size(); i-- > 0;) {
        const Layer &l = layers[i];
        Bytes h;
        switch (l.kind) {
            case Layer::PAYLOAD:
                h = l.a;
                break;
            case Layer::ETH:
                // The destination goes first on the wire; eth() keeps it in b and the source in a.
                append(h, l.b);
                append(h, l.a);
                put16(h, ethertype_for(layers, i + 1));
                break;
            case Layer::SLL: {
                put16(h, uint16_t(l.n1));
                put16(h, uint16_t(l.n2));
                // The address length is 6, but the address field that follows is always eight
                // bytes wide, so two zero bytes pad it.
                put16(h, 6);
                Bytes addr = {0x02, 0, 0, 0, 0, 0x01, 0, 0};
                append(h, addr);
                // A negative protocol means derive it from the next layer; zero or more is written
                // as given.
                put16(h, l.i1 >= 0 ? uint16_t(l.i1) : ethertype_for(layers, i + 1));
                break;
            }
            case Layer::BSDLOOP: {
                // The family is copied in the host's byte order, unlike the fields written through
                // put32.
                uint32_t af = l.n1;
                const uint8_t *p = reinterpret_cast<const uint8_t *>(&af);
                h.assign(p, p + 4);
                break;
            }
            case Layer::RADIOTAP: {
                // The header is n1 bytes, zero except for its length, which is little-endian at
                // bytes 2 and 3: 300 is stored as 2c 01. radiotap() keeps n1 at 8 or more, which
                // keeps these writes in range.
                h.assign(l.n1, 0);
                h[0] = 0;
                h[2] = uint8_t(l.n1);
                h[3] = uint8_t(l.n1 >> 8);
                // 802.11 data frame, no QoS, to/from DS clear
                Bytes wifi(24, 0);
                wifi[0] = 0x08;
                append(h, wifi);
                // An LLC/SNAP header with a zero organization code, which makes the next two bytes
                // an ethertype.
                Bytes snap = {0xaa, 0xaa, 0x03, 0, 0, 0};
                append(h, snap);
                put16(h, ethertype_for(layers, i + 1));
                break;
            }
            case Layer::VLAN: {
                // Priority fills the top three bits and the id the low twelve; bit 12 stays clear.
                // Priority 5 with id 100 gives 0xa064.
                put16(h, uint16_t((l.n3 & 7) << 13 | (l.n1 & 0x0fff)));
                put16(h, ethertype_for(layers, i + 1));
                break;
            }
            case Layer::MPLS: {
                // Only the last label of a run gets the bottom-of-stack bit, which tells a reader
                // where the labels end.
                bool bottom = !(i + 1 < layers.size() && layers[i + 1].kind == Layer::MPLS);
                // The label takes the top 20 bits, the stack bit is bit 8 and the TTL the low
                // byte. Label 16 at the bottom with TTL 64 gives 0x00010140.
                put32(h, (l.n1 & 0xfffff) << 12 | (bottom ? 1u << 8 : 0u) | (l.ttl & 0xff));
                break;
            }
            case Layer::PPPOE: {
                // Version 1 and type 1 share this byte; the code 0 after it marks session data.
                h.push_back(0x11);
                h.push_back(0x00);
                put16(h, uint16_t(l.n1));
                bool compressed = l.n2 != 0;
                // The length includes the PPP protocol field: a 40-byte packet gives 42, or 41
                // when that field is compressed to one byte.
                put16(h, uint16_t(inner.size() + (compressed ? 1 : 2)));
                uint16_t ppp = 0;
                uint16_t et = ethertype_for(layers, i + 1);
                if (et == 0x0800) ppp = 0x0021;
                else if (et == 0x86DD) ppp = 0x0057;
                // One byte is enough for both protocols set above, since 0x0021 and 0x0057 have a
                // zero high byte.
                if (compressed) h.push_back(uint8_t(ppp));
                else put16(h, ppp);
                break;
            }
            case Layer::IPV4: {
                // The header length is counted in 4-byte words, so options are padded to a
                // multiple of four. Five option bytes become eight, the header 28 bytes, and the
                // first byte 0x47.
                Bytes opts = l.options;
                while (opts.size() % 4) opts.push_back(0);
                size_t hlen = 20 + opts.size();
                h.push_back(uint8_t(0x40 | (hlen / 4)));
                h.push_back(l.tos);
                // A forced total changes only this field; the bytes that follow stay, so header
                // and frame can disagree on purpose.
                put16(h, l.force_total >= 0 ? uint16_t(l.force_total) : uint16_t(hlen + inner.size()));
                put16(h, l.ipid);
                put16(h, l.frag);
                h.push_back(l.ttl);
                h.push_back(l.force_proto >= 0 ? uint8_t(l.force_proto) : ipproto_for(layers, i + 1));
                put16(h, 0);
                append(h, l.a);
                append(h, l.b);
                append(h, opts);
                // Computed last, over the header and its options with the checksum field still
                // zero, so it matches forced lengths and protocols too.
                set16(h, 10, fold(sum16(h.data(), h.size())));
                break;
            }
            case Layer::IPV6: {
                Bytes exts;
                // the chain: each extension names the one after it
                for (size_t e = 0; e < l.exts.size(); e++) {
                    const Ipv6Ext &x = l.exts[e];
                    // The last extension names the layer that follows the IPv6 header in the list.
                    uint8_t nxt = e + 1 < l.exts.size() ? l.exts[e + 1].type : ipproto_for(layers, i + 1);
                    Bytes body = x.body;
                    // The fragment header is always eight bytes and has no length field: its
                    // second byte is reserved, so the body is cut or padded to exactly six.
                    if (x.type == 44) {
                        body.resize(6, 0);
                        exts.push_back(nxt);
                        exts.push_back(0);
                        append(exts, body);
                    } else {
                        while ((body.size() + 2) % 8) body.push_back(0);
                        exts.push_back(nxt);
                        // Counted in 8-byte units beyond the first. A 6-byte body gives 0; a
                        // 7-byte body is padded to 14 and gives 1.
                        exts.push_back(uint8_t((body.size() + 2) / 8 - 1));
                        append(exts, body);
                    }
                }
                put32(h, 0x60000000u);
                // Counts the extensions and what follows them, but not the fixed 40-byte header.
                put16(h, uint16_t(exts.size() + inner.size()));
                h.push_back(l.exts.empty() ? (l.force_proto >= 0 ? uint8_t(l.force_proto) : ipproto_for(layers, i + 1))
                                           : l.exts[0].type);
                h.push_back(l.ttl);
                append(h, l.a);
                append(h, l.b);
                append(h, exts);
                break;
            }
            case Layer::TCP: {
                Bytes opts = l.options;
                while (opts.size() % 4) opts.push_back(0);
                size_t hlen = 20 + opts.size();
                put16(h, uint16_t(l.n1));
                put16(h, uint16_t(l.n2));
                put32(h, l.n3);
                put32(h, l.n4);
                // The header length in words sits in the upper four bits: 24 bytes is 6 words,
                // written as 0x60.
                h.push_back(uint8_t((hlen / 4) << 4));
                h.push_back(uint8_t(l.i1));
                put16(h, l.window);
                // The checksum placeholder, patched at offset 16 below; the urgent pointer after
                // it stays zero.
                put16(h, 0);
                put16(h, 0);
                append(h, opts);
                size_t len = h.size() + inner.size();
                uint32_t sum = pseudo_sum(layers, i, 6, len);
                sum = sum16(h.data(), h.size(), sum);
                // the header is even-sized, so the payload sums on from here
                sum = sum16(inner.data(), inner.size(), sum);
                set16(h, 16, fold(sum));
                break;
            }
            case Layer::UDP: {
                put16(h, uint16_t(l.n1));
                put16(h, uint16_t(l.n2));
                put16(h, uint16_t(8 + inner.size()));
                put16(h, 0);
                uint32_t sum = pseudo_sum(layers, i, 17, 8 + inner.size());
                sum = sum16(h.data(), h.size(), sum);
                sum = sum16(inner.data(), inner.size(), sum);
                uint16_t c = fold(sum);
                // In UDP over IPv4 a zero checksum means none was computed, so a result of zero is
                // sent as 0xffff, its equal in ones' complement.
                set16(h, 6, c ? c : 0xffff);
                break;
            }
            case Layer::ICMP:
            case Layer::ICMP6: {
                h.push_back(uint8_t(l.n1));
                h.push_back(uint8_t(l.n2));
                put16(h, 0);
                // The four bytes after the checksum, whose meaning depends on the type. For an
                // echo, 0x00010002 is identifier 1 and sequence 2.
                put32(h, l.n3);
                // ICMPv6 includes the pseudo-header in its checksum; ICMP for IPv4 does not.
                uint32_t sum = l.kind == Layer::ICMP6 ? pseudo_sum(layers, i, 58, 8 + inner.size()) : 0;
                sum = sum16(h.data(), h.size(), sum);
                sum = sum16(inner.data(), inner.size(), sum);
                set16(h, 2, fold(sum));
                break;
            }
        }
        append(h, inner);
        inner.swap(h);
    }
    return inner;
}

}  // namespace

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Searches from the newest layer back, so after two ipv4() calls an option changes the inner
// header. The reference points into layers_ and must not be kept across a call that adds a layer.
PacketBuilder::Layer &PacketBuilder::last(Layer::Kind kind) {
    for (size_t i = layers_.size(); i-- > 0;)
        if (layers_[i].kind == kind) return layers_[i];
    throw std::logic_error("packet builder: option given before its layer");
}

PacketBuilder &PacketBuilder::eth(const std::string &src, const std::string &dst) {
    Layer l;
    l.kind = Layer::ETH;
    l.a = parse_mac(src);
    l.b = parse_mac(dst);
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::sll(uint16_t pkttype, uint16_t hatype, int protocol) {
    Layer l;
    l.kind = Layer::SLL;
    l.n1 = pkttype;
    l.n2 = hatype;
    l.i1 = protocol;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::bsd_loop(uint32_t af) {
    Layer l;
    l.kind = Layer::BSDLOOP;
    l.n1 = af;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::radiotap(uint16_t it_len) {
    Layer l;
    l.kind = Layer::RADIOTAP;
    // Eight bytes is the smallest radiotap header, and serialize() relies on this minimum.
    l.n1 = it_len < 8 ? 8 : it_len;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::vlan(uint16_t id, uint16_t tpid, uint8_t priority) {
    Layer l;
    l.kind = Layer::VLAN;
    l.n1 = id;
    l.n2 = tpid;
    l.n3 = priority;
    // the TPID belongs to the tag itself: the layer before names it
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::mpls(uint32_t label, uint8_t ttl) {
    Layer l;
    l.kind = Layer::MPLS;
    l.n1 = label;
    l.ttl = ttl;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::pppoe(uint16_t session, bool compressed) {
    Layer l;
    l.kind = Layer::PPPOE;
    l.n1 = session;
    l.n2 = compressed;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::ipv4(const std::string &src, const std::string &dst) {
    Layer l;
    l.kind = Layer::IPV4;
    l.a = parse_ip(src, AF_INET);
    l.b = parse_ip(dst, AF_INET);
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::ip_options(const Bytes &options) {
    last(Layer::IPV4).options = options;
    return *this;
}

PacketBuilder &PacketBuilder::ip_fragment(uint16_t offset_bytes, bool more_fragments) {
    // The offset is stored in units of eight bytes, rounding down. Offset 1480 with more fragments
    // to come is 185 with bit 0x2000 set: 0x20b9.
    last(Layer::IPV4).frag = uint16_t((more_fragments ? 0x2000 : 0) | ((offset_bytes / 8) & 0x1fff));
    return *this;
}

// Has its own search because last() matches one kind, while this takes the newest IP layer of
// either version.
PacketBuilder &PacketBuilder::ip_ttl(uint8_t ttl) {
    for (size_t i = layers_.size(); i-- > 0;)
        if (layers_[i].kind == Layer::IPV4 || layers_[i].kind == Layer::IPV6) {
            layers_[i].ttl = ttl;
            return *this;
        }
    throw std::logic_error("packet builder: ip_ttl before an IP layer");
}

PacketBuilder &PacketBuilder::ip_tos(uint8_t tos) {
    last(Layer::IPV4).tos = tos;
    return *this;
}

PacketBuilder &PacketBuilder::ip_id(uint16_t id) {
    last(Layer::IPV4).ipid = id;
    return *this;
}

// Changes only the number in the IP header; the layers after it are encoded as before.
PacketBuilder &PacketBuilder::ip_proto(uint8_t proto) {
    for (size_t i = layers_.size(); i-- > 0;)
        if (layers_[i].kind == Layer::IPV4 || layers_[i].kind == Layer::IPV6) {
            layers_[i].force_proto = proto;
            return *this;
        }
    throw std::logic_error("packet builder: ip_proto before an IP layer");
}

PacketBuilder &PacketBuilder::ip_total_length(uint16_t total) {
    // A negative value means not forced, so a total of 0 can be forced as well.
    last(Layer::IPV4).force_total = total;
    return *this;
}

PacketBuilder &PacketBuilder::ipv6(const std::string &src, const std::string &dst) {
    Layer l;
    l.kind = Layer::IPV6;
    l.a = parse_ip(src, AF_INET6);
    l.b = parse_ip(dst, AF_INET6);
    layers_.push_back(l);
    return *this;
}

// Extensions are kept inside their IPv6 layer in call order, which is also their order on the
// wire. Their next-header bytes are worked out in serialize().
PacketBuilder &PacketBuilder::ipv6_ext(uint8_t type, const Bytes &body) {
    last(Layer::IPV6).exts.push_back(Ipv6Ext{type, body});
    return *this;
}

PacketBuilder &PacketBuilder::tcp(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
                                  uint16_t window) {
    Layer l;
    l.kind = Layer::TCP;
    l.n1 = sport;
    l.n2 = dport;
    l.n3 = seq;
    l.n4 = ack;
    l.i1 = flags;
    l.window = window;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::tcp_options(const Bytes &options) {
    Bytes o = options;
    while (o.size() % 4) o.push_back(0);   // end-of-list padding
    last(Layer::TCP).options = o;
    return *this;
}

PacketBuilder &PacketBuilder::udp(uint16_t sport, uint16_t dport) {
    Layer l;
    l.kind = Layer::UDP;
    l.n1 = sport;
    l.n2 = dport;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::icmp(uint8_t type, uint8_t code, uint32_t rest) {
    Layer l;
    l.kind = Layer::ICMP;
    l.n1 = type;
    l.n2 = code;
    l.n3 = rest;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::icmp6(uint8_t type, uint8_t code, uint32_t rest) {
    Layer l;
    l.kind = Layer::ICMP6;
    l.n1 = type;
    l.n2 = code;
    l.n3 = rest;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::payload(const Bytes &bytes) {
    Layer l;
    l.kind = Layer::PAYLOAD;
    l.a = bytes;
    layers_.push_back(l);
    return *this;
}

PacketBuilder &PacketBuilder::payload(const std::string &text) { return payload(bytes_of(text)); }

PacketBuilder &PacketBuilder::raw(const Bytes &bytes) { return payload(bytes); }

// The layers are left unchanged, so a builder can be built again or extended afterwards.
Bytes PacketBuilder::build() const { return serialize(layers_); }

// Cuts after encoding, so lengths and checksums still describe the whole packet, as in a capture
// with a short snap length. A packet of n bytes or fewer is returned whole.
Bytes PacketBuilder::build_truncated(size_t n) const {
    Bytes b = build();
    if (b.size() > n) b.resize(n);
    return b;
}

// The outermost layer alone decides the type; an empty builder counts as raw IP.
int PacketBuilder::plover_linktype() const {
    if (layers_.empty()) return 5;
    switch (layers_[0].kind) {
        case Layer::ETH: return 2;        // TRACE_TYPE_ETH
        case Layer::SLL: return 6;        // TRACE_TYPE_LINUX_SLL
        case Layer::BSDLOOP: return 21;   // TRACE_TYPE_BSD_LOOP
        case Layer::RADIOTAP: return 15;  // TRACE_TYPE_80211_RADIO
        default: return 5;                // TRACE_TYPE_NONE: raw IP
    }
}

int PacketBuilder::pcap_dlt() const {
    if (layers_.empty()) return 101;
    switch (layers_[0].kind) {
        case Layer::ETH: return 1;
        case Layer::SLL: return 113;
        // This link type has its address family in the capturing host's byte order, which is how
        // serialize() writes it.
        case Layer::BSDLOOP: return 0;
        case Layer::RADIOTAP: return 127;
        default: return 101;   // LINKTYPE_RAW
    }
}

// Header fields are written in the host's byte order, or the opposite one when swapped is set.
// Frame bytes are copied untouched either way.
Bytes pcap_file(const std::vector<PcapRecord> &records, const PcapOptions &options) {
    Bytes out;
    auto w32 = [&](uint32_t v) {
        if (options.swapped) v = __builtin_bswap32(v);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
        out.insert(out.end(), p, p + 4);
    };
    auto w16 = [&](uint16_t v) {
        if (options.swapped) v = __builtin_bswap16(v);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
        out.insert(out.end(), p, p + 2);
    };
    // The magic number tells a reader both the byte order and whether the fraction of a second is
    // in microseconds or nanoseconds.
    w32(options.nanoseconds ? 0xa1b23c4d : 0xa1b2c3d4);
    // Format version 2.4, followed by a zero time zone offset and zero timestamp accuracy.
    w16(2);
    w16(4);
    w32(0);
    w32(0);
    w32(options.snaplen);
    w32(options.linktype);
    for (const PcapRecord &r : records) {
        w32(r.sec);
        w32(r.frac);
        // A negative caplen or wire_length means use the frame's size. A given one changes only
        // the record header; the whole frame is still appended.
        w32(uint32_t(r.caplen >= 0 ? r.caplen : int64_t(r.frame.size())));
        w32(uint32_t(r.wire_length >= 0 ? r.wire_length : int64_t(r.frame.size())));
        append(out, r.frame);
    }
    return out;
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/suite-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
    // byte; path_ takes the finished name from it.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const Bytes &bytes) const {
    std::string p = file(name);
    write_file(p, bytes);
    return p;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The environment variable, when set, takes precedence over the path fixed at compile time.
std::string source_dir() {
    const char *s = std::getenv("SUITE_SOURCE_DIR");
    return s ? s : SUITE_DEFAULT_SOURCE_DIR;
}

std::string binary_dir() {
    const char *s = std::getenv("SUITE_BINARY_DIR");
    return s ? s : SUITE_DEFAULT_BINARY_DIR;
}


// The command line reaches the shell as it is, so callers must quote their own arguments. Input
// comes from a file, so the command meets end of file instead of waiting on the test's own input.
CommandResult run_command(const std::string &command_line, const std::string &stdin_text) {
    TempDir tmp;
    std::string in = tmp.write("stdin", bytes_of(stdin_text));
    std::string out = tmp.file("stdout"), err = tmp.file("stderr");
    // The parentheses run the line in a subshell, so the redirections cover all of it, even a list
    // such as "a; b".
    std::string full = "( " + command_line + " ) <'" + in + "' >'" + out + "' 2>'" + err + "'";
    int rc = std::system(full.c_str());
    CommandResult r;
    // A normal exit gives its own code; death by a signal gives 128 plus its number, so signal 9
    // reads as 137.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
    // The output must be copied into the result here, because tmp deletes its folder when the
    // function returns.
    Bytes o = read_file(out), e = read_file(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

}  // namespace suite_testing

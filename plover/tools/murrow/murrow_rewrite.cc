// Address rewriting inside a captured frame.
//
// Checksums are repaired, never cleared: a zero IPv4 or TCP checksum makes a
// packet invalid to every tool that later reads or replays the trace. Every
// 16-bit word that changes is folded into the checksums covering it: the IPv4
// header checksum and the TCP or UDP checksum (whose pseudo-header holds the
// addresses) at the same level, and, for a quoted packet, the checksum of the
// ICMP message that quotes it. A change and its checksum's compensating change
// cancel in any checksum further out, so only the innermost ICMP checksum
// needs the fold. IPv6 has no header checksum, but its TCP, UDP and ICMPv6
// checksums all cover a pseudo-header with the addresses.
//
// A capture that ends inside an address still hides the bytes it holds: the
// cipher's first k output bits depend only on the first k input bits (and
// prefix substitution works bit by bit), so the address is mapped with its
// missing bytes taken as zero and the captured bytes of the result are kept.
// Their change is folded into the checksums that were captured, as for a
// whole address, so each stays what it was for the bytes behind the cut.
#include "murrow_rewrite.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ipenc.h"

namespace {

constexpr uint32_t IP_FIXED = 20;
constexpr uint32_t IP_SUM = 10, IP_SRC = 12, IP_DST = 16;
constexpr uint32_t TCP_SUM = 16, UDP_SUM = 6;
constexpr uint32_t ICMP_SUM = 2, ICMP_GATEWAY = 4, ICMP_QUOTE = 8;
constexpr uint8_t PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17;
constexpr uint8_t PROTO_IPV4 = 4, PROTO_IPV6 = 41;   // a packet inside the packet
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800, ETHERTYPE_IPV6 = 0x86DD;

constexpr uint32_t IP6_FIXED = 40, IP6_PLEN = 4, IP6_NXT = 6, IP6_SRC = 8, IP6_DST = 24, IP6_ADDR = 16;
constexpr uint32_t IP6_EXT_MIN = 8;
constexpr uint8_t IP6_HOP_BY_HOP = 0, IP6_ROUTING = 43, IP6_FRAGMENT = 44, IP6_AUTH = 51, IP6_DEST_OPTS = 60;
constexpr uint8_t PROTO_ICMP6 = 58;
constexpr uint32_t ICMP6_TARGET = 8, ICMP6_REDIRECT_DEST = 24;
constexpr uint8_t IP6_OPT_PAD1 = 0, IP6_OPT_HOME_ADDRESS = 0xc9;

uint16_t load16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
void store16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
uint32_t load32(const uint8_t *p) { return uint32_t(load16(p)) << 16 | load16(p + 2); }
void store32(uint8_t *p, uint32_t v) {
    store16(p, uint16_t(v >> 16));
    store16(p + 2, uint16_t(v));
}

uint16_t cksum_adjust(uint16_t csum, uint16_t old_word, uint16_t new_word) {
    uint32_t sum = uint32_t(uint16_t(~csum)) + uint16_t(~old_word) + new_word;
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// Writes a 16-bit word, folding the change into the checksum of the ICMP
// message that holds it (cover; null outside any).
void put_word(uint8_t *p, uint16_t v, uint8_t *cover) {
    const uint16_t old = load16(p);
    if (old == v) return;
    store16(p, v);
    if (cover) update_in_cksum(cover, old, v);
}

// Writes the first n bytes of v over p, word by word; a last odd byte is
// the upper half of a word whose lower half lies beyond the capture.
void put_bytes(uint8_t *p, const uint8_t *v, uint32_t n, uint8_t *cover) {
    for (uint32_t i = 0; i + 1 < n; i += 2) put_word(p + i, load16(v + i), cover);
    if (n % 2 == 0) return;
    const uint8_t old = p[n - 1];
    if (old == v[n - 1]) return;
    p[n - 1] = v[n - 1];
    if (cover) update_in_cksum(cover, uint16_t(old << 8), uint16_t(v[n - 1] << 8));
}

// The checksum fields one address lies under, those that were captured.
struct Sums {
    uint8_t *ip = nullptr;
    uint8_t *tcp = nullptr;
    uint8_t *udp = nullptr;
    uint8_t *icmp6 = nullptr;   // ICMPv6's checksum covers a pseudo-header too
};

// The one's complement change that replacing old_addr by new_addr makes to
// a sum over both, folded into a checksum with adjust_field: RFC 1624
// equation 3 for the two halves at once.
uint32_t address_delta(uint32_t old_addr, uint32_t new_addr) {
    return uint32_t(uint16_t(~(old_addr >> 16))) + uint16_t(new_addr >> 16) + uint16_t(~old_addr) +
           uint16_t(new_addr);
}

void adjust_field(uint8_t *field, uint32_t delta, uint8_t *cover, bool zero_is_none) {
    if (!field) return;
    const uint16_t v = load16(field);
    if (zero_is_none && v == 0) return;   // a UDP checksum of 0 says there is none
    uint32_t sum = uint32_t(uint16_t(~v)) + delta;
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    uint16_t updated = uint16_t(~sum);
    // a UDP checksum that comes out as 0 is sent as all ones (the same
    // value in one's complement), since 0 would mean none
    if (zero_is_none && updated == 0) updated = 0xffff;
    put_word(field, updated, cover);
}

// Replaces the address at addr, of which n bytes (1 to 4) were captured.
void replace_address(uint8_t *addr, uint32_t n, const Sums &sums, uint8_t *cover) {
    uint8_t old_bytes[4] = {}, new_bytes[4];
    memcpy(old_bytes, addr, n);
    const uint32_t old_addr = load32(old_bytes);
    store32(new_bytes, enc_ip(old_addr));
    memset(new_bytes + n, 0, sizeof new_bytes - n);   // as the old, beyond the cut
    const uint32_t new_addr = load32(new_bytes);
    if (new_addr == old_addr) return;
    put_bytes(addr, new_bytes, n, cover);
    const uint32_t delta = address_delta(old_addr, new_addr);
    adjust_field(sums.ip, delta, cover, false);
    adjust_field(sums.tcp, delta, cover, false);
    adjust_field(sums.udp, delta, cover, true);
}

// The change of a 128-bit address, as address_delta.
uint32_t address6_delta(const uint8_t *old_addr, const uint8_t *new_addr) {
    uint32_t delta = 0;
    for (uint32_t i = 0; i < IP6_ADDR; i += 2) delta += uint32_t(uint16_t(~load16(old_addr + i))) + load16(new_addr + i);
    return delta;
}

// n: the bytes of the address that were captured (1 to 16). in_pseudo:
// whether the pseudo-header of the checksums in sums holds this address.
void replace_address6(uint8_t *addr, uint32_t n, const Sums &sums, bool in_pseudo, uint8_t *cover) {
    uint8_t old_addr[IP6_ADDR] = {}, new_addr[IP6_ADDR];
    memcpy(old_addr, addr, n);
    enc_ip6(old_addr, new_addr);
    memset(new_addr + n, 0, IP6_ADDR - n);   // as the old, beyond the cut
    if (memcmp(old_addr, new_addr, IP6_ADDR) == 0) return;
    put_bytes(addr, new_addr, n, cover);
    if (!in_pseudo) return;
    const uint32_t delta = address6_delta(old_addr, new_addr);
    adjust_field(sums.tcp, delta, cover, false);
    // over IPv6 a UDP checksum of 0 is invalid: it stays as wrong as it was
    adjust_field(sums.udp, delta, cover, true);
    adjust_field(sums.icmp6, delta, cover, false);
}

// The addresses a routing header names, those captured: the next hops and
// the final destination. While it has segments left, the final one (not the
// header's destination) is the pseudo-header's.
struct Route {
    uint8_t *addrs = nullptr;
    uint32_t count = 0;             // those of which a byte or more was captured
    uint32_t captured = 0;          // bytes of the list captured
    uint8_t *final_dst = nullptr;   // null: the header's destination is final
};

// Reads a routing header at p whose length is len, of which rem bytes were
// captured: types 0 (source route) and 2 (home address) list addresses, the
// last one final; type 4 (segment routing) lists them in reverse, segment 0
// final. Others (RPL's compressed addresses) name none we can read.
void read_route(uint8_t *p, uint32_t len, uint32_t rem, Route &route) {
    const uint8_t type = p[2], segments_left = p[3];
    uint32_t listed = (len - IP6_EXT_MIN) / IP6_ADDR;
    if (type == 4) listed = std::min(listed, uint32_t(p[4]) + 1);
    else if (type != 0 && type != 2) listed = 0;
    route.captured = rem >= IP6_EXT_MIN ? std::min(len, rem) - IP6_EXT_MIN : 0;
    route.addrs = p + IP6_EXT_MIN;
    route.count = std::min(listed, (route.captured + IP6_ADDR - 1) / IP6_ADDR);
    route.final_dst = nullptr;
    if (segments_left != 0 && listed > 0)
        route.final_dst = type == 4 ? route.addrs : route.addrs + IP6_ADDR * (listed - 1);
}

// Whether the destination options header at p, of which n bytes were
// captured, carries a home address option with a byte of its address.
bool holds_home_address(const uint8_t *p, uint32_t n) {
    uint32_t at = 2;
    while (at < n) {
        if (p[at] == IP6_OPT_PAD1) {
            at++;
            continue;
        }
        if (at + 1 >= n) return false;
        if (p[at] == IP6_OPT_HOME_ADDRESS) return at + 2 < n;
        at += 2 + uint32_t(p[at + 1]);
    }
    return false;
}

// What follows the IPv6 header at ip and its extension headers, within the
// captured bytes and the payload length; null for a later fragment, an
// encrypted payload or a chain cut short. route: the addresses of the first
// routing header, even of one cut short. home_address: whether a
// destination options header carries a home address option.
uint8_t *ip6_upper_layer(uint8_t *ip, uint32_t captured, uint8_t &proto, uint32_t &rem, Route &route,
                         bool &home_address) {
    if (captured < IP6_FIXED) return nullptr;
    uint8_t nxt = ip[IP6_NXT];
    const uint32_t plen = load16(ip + IP6_PLEN);
    uint8_t *p = ip + IP6_FIXED;
    rem = captured - IP6_FIXED;
    if (plen != 0 && plen < rem) rem = plen;   // 0: a jumbogram's, unbounded
    bool routed = false;
    for (;;) {
        switch (nxt) {
            case IP6_HOP_BY_HOP:
            case IP6_ROUTING:
            case IP6_DEST_OPTS:
            case IP6_AUTH: {
                if (rem < IP6_EXT_MIN) return nullptr;
                const uint32_t len = nxt == IP6_AUTH ? (uint32_t(p[1]) + 2) * 4 : (uint32_t(p[1]) + 1) * 8;
                if (nxt == IP6_ROUTING && !routed) {
                    read_route(p, len, rem, route);
                    routed = true;
                }
                if (nxt == IP6_DEST_OPTS && holds_home_address(p, std::min(len, rem))) home_address = true;
                if (len > rem) return nullptr;
                nxt = p[0];
                p += len;
                rem -= len;
                break;
            }
            case IP6_FRAGMENT:
                if (rem < IP6_EXT_MIN) return nullptr;
                if ((load16(p + 2) & 0xfff8) != 0) return nullptr;   // no transport header in it
                nxt = p[0];
                p += IP6_EXT_MIN;
                rem -= IP6_EXT_MIN;
                break;
            default:
                proto = nxt;
                return p;
        }
    }
}

// ICMPv6 errors, which quote the packet they are about.
bool quotes_packet6(uint8_t type) {
    return type >= 1 && type <= 4;   // unreachable, too big, time exceeded, parameter problem
}

// ICMP messages that quote the header of the packet they are about.
bool quotes_header(uint8_t type) {
    switch (type) {
        case 3:    // destination unreachable
        case 4:    // source quench
        case 5:    // redirect
        case 11:   // time exceeded
        case 12:   // parameter problem
            return true;
        default:
            return false;
    }
}

// Whether the payload at p (rem bytes of it captured) of a packet whose
// protocol field is proto is itself an IPv4 or IPv6 packet, with a byte or
// more of its addresses captured. A tunnel's inner addresses stay as they are.
bool carries_packet(const uint8_t *p, uint32_t rem, uint8_t proto) {
    if (!p || rem == 0) return false;
    if (proto == PROTO_IPV4) return (p[0] >> 4) == 4 && rem > IP_SRC;
    if (proto == PROTO_IPV6) return (p[0] >> 4) == 6 && rem > IP6_SRC;
    return false;
}

}  // namespace

void update_in_cksum(void *csum, uint16_t old_word, uint16_t new_word) {
    uint8_t *p = static_cast<uint8_t *>(csum);
    store16(p, cksum_adjust(load16(p), old_word, new_word));
}

void update_in_cksum32(void *csum, uint32_t old_word, uint32_t new_word) {
    update_in_cksum(csum, uint16_t(old_word >> 16), uint16_t(new_word >> 16));
    update_in_cksum(csum, uint16_t(old_word), uint16_t(new_word));
}

unsigned encrypt_ips(uint8_t *ip, uint32_t captured, bool enc_source, bool enc_dest) {
    // One pass per level of quoting: the outer header first, then the header
    // an ICMP error quotes, and so on while the capture holds more.
    unsigned kept = 0;
    uint8_t *cover = nullptr;
    while (ip && captured > 0 && (ip[0] >> 4) == 4) {
        Sums sums;
        if (captured >= IP_SUM + 2) sums.ip = ip + IP_SUM;

        uint8_t proto = 0;
        uint32_t rem = captured;
        uint8_t *next = captured >= IP_FIXED
                            ? static_cast<uint8_t *>(trace_get_payload_from_ip(reinterpret_cast<plover_ip_t *>(ip), &proto, &rem))
                            : nullptr;
        uint8_t *icmp = nullptr;
        if (next) {
            if (proto == PROTO_TCP && rem >= TCP_SUM + 2) sums.tcp = next + TCP_SUM;
            else if (proto == PROTO_UDP && rem >= UDP_SUM + 2) sums.udp = next + UDP_SUM;
            else if (proto == PROTO_ICMP && rem >= ICMP_SUM + 2) icmp = next;
        }
        if ((enc_source || enc_dest) && carries_packet(next, rem, proto))
            kept |= proto == PROTO_IPV6 ? MURROW_KEPT_6IN4 : MURROW_KEPT_TUNNELLED;

        if (enc_source && captured > IP_SRC) replace_address(ip + IP_SRC, std::min(4u, captured - IP_SRC), sums, cover);
        if (enc_dest && captured > IP_DST) replace_address(ip + IP_DST, std::min(4u, captured - IP_DST), sums, cover);
        if (!icmp || !(enc_source || enc_dest)) return kept;

        // The gateway a redirect names is a real address too. It lies under
        // this ICMP message's own checksum, and the two changes cancel in any
        // checksum further out.
        if (icmp[0] == 5 && rem > ICMP_GATEWAY)
            replace_address(icmp + ICMP_GATEWAY, std::min(4u, rem - ICMP_GATEWAY), Sums{}, icmp + ICMP_SUM);
        if (!quotes_header(icmp[0]) || rem <= ICMP_QUOTE) return kept;
        ip = icmp + ICMP_QUOTE;
        captured = rem - ICMP_QUOTE;
        cover = icmp + ICMP_SUM;
        std::swap(enc_source, enc_dest);
    }
    return kept;
}

unsigned encrypt_ips6(uint8_t *ip, uint32_t captured, bool enc_source, bool enc_dest) {
    // As encrypt_ips: the outer packet, then the packet an ICMPv6 error
    // quotes, with the changes at each level folded into the checksum of the
    // ICMPv6 message that holds them.
    unsigned kept = 0;
    uint8_t *cover = nullptr;
    while (ip && captured > 0 && (ip[0] >> 4) == 6) {
        Sums sums;
        uint8_t proto = 0;
        uint32_t rem = 0;
        Route route;
        bool home_address = false;
        uint8_t *next = ip6_upper_layer(ip, captured, proto, rem, route, home_address);
        uint8_t *icmp = nullptr;
        if (next) {
            if (proto == PROTO_TCP && rem >= TCP_SUM + 2) sums.tcp = next + TCP_SUM;
            else if (proto == PROTO_UDP && rem >= UDP_SUM + 2) sums.udp = next + UDP_SUM;
            else if (proto == PROTO_ICMP6 && rem >= ICMP_SUM + 2) {
                icmp = next;
                sums.icmp6 = icmp + ICMP_SUM;
            }
        }
        if ((enc_source || enc_dest) && carries_packet(next, rem, proto)) kept |= MURROW_KEPT_TUNNELLED;
        // the home address is the sender's own
        if (enc_source && home_address) kept |= MURROW_KEPT_HOME_ADDRESS;

        if (enc_source && captured > IP6_SRC)
            replace_address6(ip + IP6_SRC, std::min(IP6_ADDR, captured - IP6_SRC), sums, true, cover);
        if (enc_dest && captured > IP6_DST)
            replace_address6(ip + IP6_DST, std::min(IP6_ADDR, captured - IP6_DST), sums, route.final_dst == nullptr, cover);
        // the hops a routing header names are destinations too
        if (enc_dest)
            for (uint32_t i = 0; i < route.count; i++) {
                uint8_t *addr = route.addrs + IP6_ADDR * i;
                replace_address6(addr, std::min(IP6_ADDR, route.captured - IP6_ADDR * i), sums, addr == route.final_dst,
                                 cover);
            }
        if (!icmp || !(enc_source || enc_dest)) return kept;

        // Neighbour discovery names real addresses in its body: the target
        // of a solicitation, an advertisement or a redirect, and a
        // redirect's destination. They lie under this message's own
        // checksum (not its pseudo-header).
        const uint8_t type = icmp[0];
        if ((type == 135 || type == 136 || type == 137) && rem > ICMP6_TARGET)
            replace_address6(icmp + ICMP6_TARGET, std::min(IP6_ADDR, rem - ICMP6_TARGET), Sums{}, false, icmp + ICMP_SUM);
        if (type == 137 && rem > ICMP6_REDIRECT_DEST)
            replace_address6(icmp + ICMP6_REDIRECT_DEST, std::min(IP6_ADDR, rem - ICMP6_REDIRECT_DEST), Sums{}, false,
                             icmp + ICMP_SUM);
        if (!quotes_packet6(type) || rem <= ICMP_QUOTE) return kept;
        ip = icmp + ICMP_QUOTE;
        captured = rem - ICMP_QUOTE;
        cover = icmp + ICMP_SUM;
        std::swap(enc_source, enc_dest);
    }
    return kept;
}

murrow_outcome_t murrow_anonymise_packet(plover_packet_t *packet, bool enc_source, bool enc_dest, bool ipv6,
                                         unsigned *kept) {
    if (kept) *kept = 0;
    if (!enc_source && !enc_dest) return MURROW_UNTOUCHED;
    uint16_t ethertype = 0;
    uint32_t rem = 0;
    uint8_t *l3 = static_cast<uint8_t *>(trace_get_layer3(packet, &ethertype, &rem));
    if (!l3 || rem == 0) return MURROW_UNTOUCHED;
    if (ethertype == ETHERTYPE_IPV4 && (l3[0] >> 4) == 4) {
        const unsigned k = encrypt_ips(l3, rem, enc_source, enc_dest);
        if (kept) *kept = k;
        return MURROW_REWROTE_IPV4;
    }
    if (ethertype == ETHERTYPE_IPV6 && (l3[0] >> 4) == 6) {
        if (!ipv6) return MURROW_KEPT_IPV6;
        const unsigned k = encrypt_ips6(l3, rem, enc_source, enc_dest);
        if (kept) *kept = k;
        return MURROW_REWROTE_IPV6;
    }
    return MURROW_UNTOUCHED;
}

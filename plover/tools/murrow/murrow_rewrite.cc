// Address rewriting inside a captured frame.
//
// Checksums are repaired, never cleared: a zero IPv4 or TCP checksum makes a
// packet invalid to every tool that later reads or replays the trace. Every
// 16-bit word that changes is folded into the checksums covering it: the IPv4
// header checksum and the TCP or UDP checksum (whose pseudo-header holds the
// addresses) at the same level, and, for a quoted packet, the checksum of the
// ICMP message that quotes it. A change and its checksum's compensating change
// cancel in any checksum further out, so only the innermost ICMP checksum
// needs the fold.
#include "murrow_rewrite.h"

#include <utility>

#include "ipenc.h"

namespace {

constexpr uint32_t IP_FIXED = 20;
constexpr uint32_t IP_SUM = 10, IP_SRC = 12, IP_DST = 16;
constexpr uint32_t TCP_SUM = 16, UDP_SUM = 6;
constexpr uint32_t ICMP_SUM = 2, ICMP_GATEWAY = 4, ICMP_QUOTE = 8;
constexpr uint8_t PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;

uint16_t load16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
void store16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
uint32_t load32(const uint8_t *p) { return uint32_t(load16(p)) << 16 | load16(p + 2); }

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

void put_address(uint8_t *p, uint32_t v, uint8_t *cover) {
    put_word(p, uint16_t(v >> 16), cover);
    put_word(p + 2, uint16_t(v), cover);
}

// The checksum fields one address lies under, those that were captured.
struct Sums {
    uint8_t *ip = nullptr;
    uint8_t *tcp = nullptr;
    uint8_t *udp = nullptr;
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

void replace_address(uint8_t *addr, const Sums &sums, uint8_t *cover) {
    const uint32_t old_addr = load32(addr);
    const uint32_t new_addr = enc_ip(old_addr);
    if (new_addr == old_addr) return;
    put_address(addr, new_addr, cover);
    const uint32_t delta = address_delta(old_addr, new_addr);
    adjust_field(sums.ip, delta, cover, false);
    adjust_field(sums.tcp, delta, cover, false);
    adjust_field(sums.udp, delta, cover, true);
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

}  // namespace

void update_in_cksum(void *csum, uint16_t old_word, uint16_t new_word) {
    uint8_t *p = static_cast<uint8_t *>(csum);
    store16(p, cksum_adjust(load16(p), old_word, new_word));
}

void update_in_cksum32(void *csum, uint32_t old_word, uint32_t new_word) {
    update_in_cksum(csum, uint16_t(old_word >> 16), uint16_t(new_word >> 16));
    update_in_cksum(csum, uint16_t(old_word), uint16_t(new_word));
}

void encrypt_ips(uint8_t *ip, uint32_t captured, bool enc_source, bool enc_dest) {
    // One pass per level of quoting: the outer header first, then the header
    // an ICMP error quotes, and so on while the capture holds more.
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

        if (enc_source && captured >= IP_SRC + 4) replace_address(ip + IP_SRC, sums, cover);
        if (enc_dest && captured >= IP_DST + 4) replace_address(ip + IP_DST, sums, cover);
        if (!icmp || !(enc_source || enc_dest)) return;

        // The gateway a redirect names is a real address too. It lies under
        // this ICMP message's own checksum, and the two changes cancel in any
        // checksum further out.
        if (icmp[0] == 5 && rem >= ICMP_GATEWAY + 4) {
            const uint32_t old_gw = load32(icmp + ICMP_GATEWAY);
            put_address(icmp + ICMP_GATEWAY, enc_ip(old_gw), icmp + ICMP_SUM);
        }
        if (!quotes_header(icmp[0]) || rem <= ICMP_QUOTE) return;
        ip = icmp + ICMP_QUOTE;
        captured = rem - ICMP_QUOTE;
        cover = icmp + ICMP_SUM;
        std::swap(enc_source, enc_dest);
    }
}

bool murrow_anonymise_packet(plover_packet_t *packet, bool enc_source, bool enc_dest) {
    if (!enc_source && !enc_dest) return false;
    uint16_t ethertype = 0;
    uint32_t rem = 0;
    uint8_t *l3 = static_cast<uint8_t *>(trace_get_layer3(packet, &ethertype, &rem));
    if (!l3 || ethertype != ETHERTYPE_IPV4 || rem == 0 || (l3[0] >> 4) != 4) return false;
    encrypt_ips(l3, rem, enc_source, enc_dest);
    return true;
}

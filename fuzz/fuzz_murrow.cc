// Fuzzes the anonymiser's per-packet rewrite on arbitrary frames. The first
// byte picks the flags (bits 0-1: source, destination; bit 7: IPv6 too) and
// the link type (bits 2-4); the other bytes are the frame. Beyond what the
// sanitizers see, the rewrite must keep its promises: nothing changes without
// a flag or without IPv4 (or IPv6 under -6), a captured address is replaced
// by its mapping (of one the capture cuts, the captured bytes are those of
// the mapping of its captured bytes and zeros), an IPv4 header checksum that was right stays right, and so
// does the checksum of a whole TCP, UDP or ICMPv6 packet right behind an
// IPv6 header (captured to its end, and long enough to hold its checksum).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <plover.h>

#include "ipenc.h"
#include "murrow_rewrite.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

const plover_linktype_t linktypes[] = {
    TRACE_TYPE_ETH, TRACE_TYPE_NONE, TRACE_TYPE_LINUX_SLL, TRACE_TYPE_LINUX_SLL2, TRACE_TYPE_BSD_LOOP,
    TRACE_TYPE_80211_RADIO, TRACE_TYPE_PFLOG, TRACE_TYPE_PPP,
};

// The outer source and destination as the flags want them: the first
// captured bytes (up to width) of each, mapped through map when asked.
template <size_t width, typename Map>
void check_addresses(const uint8_t *ip0, const uint8_t *ip1, size_t rem, size_t src, bool s, bool d, Map map) {
    for (size_t off : {src, src + width}) {
        if (rem <= off) continue;
        const size_t n = rem - off < width ? rem - off : width;
        uint8_t orig[width] = {}, mapped[width];
        memcpy(orig, ip0 + off, n);
        map(orig, mapped);
        check(memcmp(ip1 + off, (off == src ? s : d) ? mapped : orig, n) == 0);
    }
}

bool header_checksum_ok(const uint8_t *ip, size_t hl) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < hl; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return sum == 0xffff;
}

// The checksum of an upper-layer packet of length len right behind the
// IPv6 header at ip, over the pseudo-header.
bool ip6_upper_checksum_ok(const uint8_t *ip, uint8_t proto, size_t len) {
    uint32_t sum = proto + uint32_t(len);
    for (size_t i = 8; i < 40; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
    const uint8_t *p = ip + 40;
    for (size_t i = 0; i < len; i += 2) sum += uint32_t(p[i] << 8 | (i + 1 < len ? p[i + 1] : 0));
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return sum == 0xffff;
}


// memcmp's pointers must be valid even for no bytes; an empty frame has none
bool same_bytes(const uint8_t *a, const uint8_t *b, size_t n) { return n == 0 || memcmp(a, b, n) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool keyed = false;
    if (!keyed) {
        enc_init(ENC_CRYPTOPAN, "fuzzing the anonymiser's rewrite");
        keyed = true;
    }
    if (size < 1) return 0;
    const bool s = data[0] & 1, d = data[0] & 2, v6 = data[0] & 0x80;
    const plover_linktype_t linktype = linktypes[(data[0] >> 2) % (sizeof linktypes / sizeof linktypes[0])];
    size_t len = size - 1;
    if (len > 65535) len = 65535;
    const std::vector<uint8_t> before(data + 1, data + 1 + len);

    plover_packet_t *packet = trace_create_packet();
    if (!packet) return 0;
    trace_construct_packet(packet, linktype, before.data(), uint16_t(len));
    // where the IP header lies, found before anything is rewritten
    uint16_t ethertype = 0;
    uint32_t rem = 0;
    const uint8_t *frame0 = static_cast<const uint8_t *>(trace_get_packet_buffer(packet, nullptr, nullptr));
    const uint8_t *l3 = static_cast<const uint8_t *>(trace_get_layer3(packet, &ethertype, &rem));
    const bool ipv4 = l3 && ethertype == 0x0800 && rem > 0 && (l3[0] >> 4) == 4;
    const bool ipv6 = l3 && ethertype == 0x86DD && rem > 0 && (l3[0] >> 4) == 6;
    const size_t at = ipv4 || ipv6 ? size_t(l3 - frame0) : 0;

    const murrow_outcome_t outcome = murrow_anonymise_packet(packet, s, d, v6);
    const bool rewritten = outcome == MURROW_REWROTE_IPV4 || outcome == MURROW_REWROTE_IPV6;
    check((outcome == MURROW_REWROTE_IPV4) == (ipv4 && (s || d)));
    check((outcome == MURROW_REWROTE_IPV6) == (ipv6 && v6 && (s || d)));
    check((outcome == MURROW_KEPT_IPV6) == (ipv6 && !v6 && (s || d)));

    plover_linktype_t lt;
    uint32_t caplen = 0;
    const uint8_t *after = static_cast<const uint8_t *>(trace_get_packet_buffer(packet, &lt, &caplen));
    check(caplen == len);
    if (!rewritten) {
        check(same_bytes(after, before.data(), len));
    } else if (ipv6) {
        check(same_bytes(after, before.data(), at));
        const uint8_t *ip0 = before.data() + at, *ip1 = after + at;
        check_addresses<16>(ip0, ip1, rem, 8, s, d, [](const uint8_t *a, uint8_t *out) { enc_ip6(a, out); });
        if (rem >= 40) {
            const size_t plen = size_t(ip0[4] << 8 | ip0[5]);
            const uint8_t proto = ip0[6];
            // whole: captured up to its payload length, and long enough to
            // hold its checksum (a TCP segment of 8 to 17 bytes has none)
            const size_t sum_end = proto == 6 ? 18 : proto == 17 || proto == 58 ? 8 : SIZE_MAX;
            const bool whole = plen >= sum_end && 40 + plen <= rem;
            // a UDP checksum of 0 is left alone, right or wrong
            const bool no_udp_sum = whole && proto == 17 && ip0[46] == 0 && ip0[47] == 0;
            if (whole && !no_udp_sum && ip6_upper_checksum_ok(ip0, proto, plen))
                check(ip6_upper_checksum_ok(ip1, proto, plen));
        }
    } else {
        // bytes in front of the IPv4 header are never touched
        check(same_bytes(after, before.data(), at));
        const uint8_t *ip0 = before.data() + at, *ip1 = after + at;
        check_addresses<4>(ip0, ip1, rem, 12, s, d, [](const uint8_t *a, uint8_t *out) {
            const uint32_t m = enc_ip(uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3]);
            for (int i = 0; i < 4; i++) out[i] = uint8_t(m >> (24 - 8 * i));
        });
        const size_t hl = size_t(ip0[0] & 15) * 4;
        if (hl >= 20 && hl <= rem && header_checksum_ok(ip0, hl)) check(header_checksum_ok(ip1, hl));
    }
    trace_destroy_packet(packet);
    return 0;
}

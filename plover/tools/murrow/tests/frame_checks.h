// What the anonymiser may and must do to a frame, read from the frame by a
// small parser of its own (independent of the code under test): the
// checksums that cover the rewritten addresses, the addresses each flag
// rewrites (outer, quoted inside ICMP errors with the flags exchanged, a
// redirect's gateway) and the bytes that may change at all.
#ifndef MURROW_TESTS_FRAME_CHECKS_H
#define MURROW_TESTS_FRAME_CHECKS_H

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packet_builder.h"

namespace murrow_test {

using suite_testing::Bytes;

inline uint16_t get16(const Bytes &b, size_t off) { return uint16_t(b[off] << 8 | b[off + 1]); }
inline uint32_t get32(const Bytes &b, size_t off) { return uint32_t(get16(b, off)) << 16 | get16(b, off + 2); }

inline uint32_t sum16(const Bytes &b, size_t from, size_t to, uint32_t sum = 0) {
    for (size_t i = from; i < to; i += 2) sum += uint32_t(b[i] << 8) | (i + 1 < to ? b[i + 1] : 0);
    return sum;
}
inline uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(sum);
}

// A checksum over a region of the frame (and a pseudo-header), the field
// that holds it.
struct Check {
    std::string what;
    size_t field;
    size_t from, to;
    size_t src = SIZE_MAX;   // a pseudo-header: where its two addresses lie
    size_t dst = SIZE_MAX;
    size_t address_bytes = 4;
    uint32_t pseudo = 0;     // and its protocol and length words
};

inline uint32_t pseudo_sum(const Bytes &f, const Check &c) {
    if (c.src == SIZE_MAX) return 0;
    return c.pseudo + sum16(f, c.src, c.src + c.address_bytes) + sum16(f, c.dst, c.dst + c.address_bytes);
}

inline bool valid(const Bytes &f, const Check &c) { return fold(sum16(f, c.from, c.to, pseudo_sum(f, c))) == 0xffff; }

// Makes the checksum c right (for fixtures the packet builder cannot make).
inline void make_valid(Bytes &f, const Check &c) {
    f[c.field] = f[c.field + 1] = 0;
    const uint16_t v = uint16_t(~fold(sum16(f, c.from, c.to, pseudo_sum(f, c))));
    f[c.field] = uint8_t(v >> 8);
    f[c.field + 1] = uint8_t(v);
}

struct Address {
    std::string what;
    size_t offset;
    bool rewritten;   // under the flags in force
};

// What the rewrite should do to a frame: read from the frame independently
// of the code under test.
struct Expectation {
    std::vector<Check> checks;
    std::vector<Address> addresses;
    std::set<size_t> may_change;
};

inline bool quotes(uint8_t type) { return type == 3 || type == 4 || type == 5 || type == 11 || type == 12; }

inline Expectation expect(const Bytes &f, size_t ip, bool s, bool d) {
    Expectation e;
    size_t end = f.size();
    for (int level = 0; ip + 20 <= end && (f[ip] >> 4) == 4; level++) {
        const std::string name = level == 0 ? "outer" : "quoted " + std::to_string(level);
        const size_t hl = size_t(f[ip] & 15) * 4, total = get16(f, ip + 2);
        const uint8_t proto = f[ip + 9];
        const bool first_fragment = (get16(f, ip + 6) & 0x1fff) == 0;
        e.checks.push_back({name + " IPv4", ip + 10, ip, ip + hl});
        e.addresses.push_back({name + " source", ip + 12, s});
        e.addresses.push_back({name + " destination", ip + 16, d});
        for (size_t i = 10; i < 20; i++) e.may_change.insert(ip + i);
        const size_t l4 = ip + hl, stop = std::min(end, ip + total);
        if (!first_fragment || l4 >= stop) break;
        const bool whole = ip + total <= f.size();
        const uint32_t pseudo = proto + uint32_t(total - hl);
        if (proto == 6 && l4 + 18 <= stop) {
            if (whole) e.checks.push_back({name + " TCP", l4 + 16, l4, ip + total, ip + 12, ip + 16, 4, pseudo});
            e.may_change.insert({l4 + 16, l4 + 17});
        }
        if (proto == 17 && l4 + 8 <= stop && get16(f, l4 + 6) != 0) {
            if (whole) e.checks.push_back({name + " UDP", l4 + 6, l4, ip + total, ip + 12, ip + 16, 4, pseudo});
            e.may_change.insert({l4 + 6, l4 + 7});
        }
        if (proto != 1 || l4 + 8 > stop) break;
        if (whole) e.checks.push_back({name + " ICMP", l4 + 2, l4, ip + total});
        e.may_change.insert({l4 + 2, l4 + 3});
        if (f[l4] == 5) {
            e.addresses.push_back({name + " gateway", l4 + 4, s || d});
            for (size_t i = 4; i < 8; i++) e.may_change.insert(l4 + i);
        }
        if (!quotes(f[l4])) break;
        ip = l4 + 8;
        end = stop;
        std::swap(s, d);
    }
    return e;
}

// The same for IPv6: no header checksum, but TCP, UDP and ICMPv6 checksums
// over a pseudo-header whose destination is the final one a routing header
// names while it has segments left (its hops are rewritten as destinations); ICMPv6 errors quote a packet, and
// neighbour discovery names a target (a redirect a destination too).
inline Expectation expect6(const Bytes &f, size_t ip, bool s, bool d) {
    Expectation e;
    size_t end = f.size();
    for (int level = 0; ip + 40 <= end && (f[ip] >> 4) == 6; level++) {
        const std::string name = level == 0 ? "outer" : "quoted " + std::to_string(level);
        const size_t packet_end = ip + 40 + get16(f, ip + 4), stop = std::min(end, packet_end);
        e.addresses.push_back({name + " source", ip + 8, s});
        e.addresses.push_back({name + " destination", ip + 24, d});
        for (size_t i = 8; i < 40; i++) e.may_change.insert(ip + i);
        uint8_t nxt = f[ip + 6];
        size_t l4 = ip + 40, final_dst = ip + 24;
        bool later_fragment = false;
        while ((nxt == 0 || nxt == 43 || nxt == 60 || nxt == 44) && l4 + 8 <= stop) {
            const size_t len = nxt == 44 ? 8 : (size_t(f[l4 + 1]) + 1) * 8;
            if (nxt == 43 && (f[l4 + 2] == 0 || f[l4 + 2] == 2 || f[l4 + 2] == 4)) {
                // the hops it names are destinations; while segments are
                // left, the final one is the pseudo-header's
                size_t listed = (len - 8) / 16;
                if (f[l4 + 2] == 4) listed = std::min(listed, size_t(f[l4 + 4]) + 1);
                for (size_t i = 0; i < listed && l4 + 8 + 16 * (i + 1) <= stop; i++) {
                    e.addresses.push_back({name + " hop " + std::to_string(i), l4 + 8 + 16 * i, d});
                    for (size_t j = 0; j < 16; j++) e.may_change.insert(l4 + 8 + 16 * i + j);
                }
                if (f[l4 + 3] != 0 && listed > 0) final_dst = f[l4 + 2] == 4 ? l4 + 8 : l4 + 8 + 16 * (listed - 1);
            }
            if (nxt == 44 && (get16(f, l4 + 2) & 0xfff8) != 0) later_fragment = true;
            nxt = f[l4];
            l4 += len;
        }
        if (later_fragment || l4 >= stop) break;
        const bool whole = packet_end <= f.size();
        const uint32_t pseudo = nxt + uint32_t(packet_end - l4);
        auto check = [&](const std::string &what, size_t field) {
            if (whole) e.checks.push_back({name + " " + what, field, l4, packet_end, ip + 8, final_dst, 16, pseudo});
            e.may_change.insert({field, field + 1});
        };
        if (nxt == 6 && l4 + 18 <= stop) check("TCP", l4 + 16);
        if (nxt == 17 && l4 + 8 <= stop && get16(f, l4 + 6) != 0) check("UDP", l4 + 6);
        if (nxt != 58 || l4 + 8 > stop) break;
        check("ICMPv6", l4 + 2);
        const uint8_t type = f[l4];
        if ((type == 135 || type == 136 || type == 137) && l4 + 24 <= stop) {
            e.addresses.push_back({name + " target", l4 + 8, s || d});
            for (size_t i = 8; i < 24; i++) e.may_change.insert(l4 + i);
        }
        if (type == 137 && l4 + 40 <= stop) {
            e.addresses.push_back({name + " redirected destination", l4 + 24, s || d});
            for (size_t i = 24; i < 40; i++) e.may_change.insert(l4 + i);
        }
        if (type < 1 || type > 4) break;
        ip = l4 + 8;
        end = stop;
        std::swap(s, d);
    }
    return e;
}

}  // namespace murrow_test

#endif

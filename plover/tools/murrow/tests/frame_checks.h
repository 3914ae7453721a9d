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
    size_t ip = SIZE_MAX;   // a TCP or UDP pseudo-header: the IPv4 header's offset
    uint32_t pseudo = 0;    // and its protocol and length words
};

inline bool valid(const Bytes &f, const Check &c) {
    const uint32_t pseudo = c.ip != SIZE_MAX ? c.pseudo + sum16(f, c.ip + 12, c.ip + 20) : 0;
    return fold(sum16(f, c.from, c.to, pseudo)) == 0xffff;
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
            if (whole) e.checks.push_back({name + " TCP", l4 + 16, l4, ip + total, ip, pseudo});
            e.may_change.insert({l4 + 16, l4 + 17});
        }
        if (proto == 17 && l4 + 8 <= stop && get16(f, l4 + 6) != 0) {
            if (whole) e.checks.push_back({name + " UDP", l4 + 6, l4, ip + total, ip, pseudo});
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

}  // namespace murrow_test

#endif

// The facts of a packet that the flow manager and its callers share beside
// the view of tessel.h: ICMP messages that quote another flow, private
// addresses and the trace clock.
#include <cstring>

#include "tessel.h"

namespace {

uint16_t read16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

constexpr long kNano = 1000000000L;

}  // namespace

tsl_icmp_kind_t tsl_icmp_kind(uint8_t proto, uint8_t type) {
    // The same type number differs by protocol: 3 is time exceeded in ICMPv6 but an error in ICMP.
    // Any proto other than 58 is read as ICMP.
    if (proto == 58) {
        if (type == 3) return TSL_ICMP_TIME_EXCEEDED;
        return type == 1 || type == 2 || type == 4 ? TSL_ICMP_ERROR : TSL_ICMP_OTHER;
    }
    if (type == 11) return TSL_ICMP_TIME_EXCEEDED;
    return type == 3 || type == 4 || type == 12 || type == 31 ? TSL_ICMP_ERROR : TSL_ICMP_OTHER;
}

bool tsl_icmp_quoted(uint8_t *quoted, uint32_t remaining, tsl_quoted_t *out) {
    if (!quoted || remaining < 1) return false;
    // Built locally and copied out only at the end, so *out is untouched when the result is false.
    // src and dst point into the quoted bytes, which must outlive them.
    tsl_quoted_t q{};
    q.v6 = (quoted[0] >> 4) == 6;
    uint8_t *transport;
    if (q.v6) {
        if (remaining < 40) return false;
        q.src = quoted + 8;
        q.dst = quoted + 24;
        transport = static_cast<uint8_t *>(
            trace_get_payload_from_ip6(reinterpret_cast<plover_ip6_t *>(quoted), &q.proto, &remaining));
    } else {
        if (remaining < 20) return false;
        q.proto = quoted[9];
        q.src = quoted + 12;
        q.dst = quoted + 16;
        const uint32_t hlen = uint32_t(quoted[0] & 0x0f) * 4;
        // Tested before the subtraction below, because remaining is unsigned and would wrap.
        if (hlen > remaining) return false;
        transport = quoted + hlen;
        remaining -= hlen;
    }
    if (q.proto == 6 || q.proto == 17) {
        // Other protocols succeed even without a transport header, their ports left 0.
        if (!transport || remaining < 8) return false;
        q.sport = read16(transport);
        q.dport = read16(transport + 2);
    }
    *out = q;
    return true;
}

bool tsl_private_ip4(const uint8_t *a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

// (the carry of tsl_trace_time)
struct timespec tsl_trace_time_carried(struct timespec ts) {
    long carry = ts.tv_nsec / kNano;
    long nsec = ts.tv_nsec % kNano;
    // Division truncates toward zero: -1 ns gives carry 0 and remainder -1, which become carry -1
    // and 999999999.
    if (nsec < 0) {
        nsec += kNano;
        carry--;
    }
    time_t sec;
    // On overflow the time goes back whole, its nanoseconds still out of range.
    if (__builtin_add_overflow(ts.tv_sec, time_t(carry), &sec)) return ts;
    return {sec, nsec};
}

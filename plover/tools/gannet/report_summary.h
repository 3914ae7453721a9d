// The counters of the summary, ECN and segment-size reports
// (report_summary.cc writes them, and the drop report) and their counting of
// one packet.
#ifndef GANNET_REPORT_SUMMARY_H
#define GANNET_REPORT_SUMMARY_H

#include <arpa/inet.h>

#include "report_util.h"

namespace gannet {

extern double starttime, endtime;
extern bool has_starttime, has_endtime;
extern uint64_t packets, capture_bytes;

constexpr unsigned misc_needs = 0;
inline void count_misc(const packet_facts &f) {
    double t = trace_get_seconds(f.packet);
    if (!has_starttime || t < starttime) {
        starttime = t;
        has_starttime = true;
    }
    if (!has_endtime || t > endtime) {
        endtime = t;
        has_endtime = true;
    }
    packets++;
    capture_bytes += f.captured + trace_get_framing_length(f.packet);
}

extern stat_t ecn_stat[3][4];

constexpr unsigned ecn_needs = NEED_IP;
inline void count_ecn(const packet_facts &f) {
    if (f.ip) add(ecn_stat[f.dir][f.ip->ip_tos & 3], f.wire);
}

constexpr int MAX_SEGMENT = 10000;
extern stat_t tcpseg_stat[3][MAX_SEGMENT + 1];
extern bool suppress[3];

// Says on standard error that a segment is larger than the report counts.
void segment_too_large(int size);

constexpr unsigned tcpseg_needs = NEED_IP | NEED_TCP;
inline void count_tcpseg(const packet_facts &f) {
    if (!f.ip || !f.tcp) return;
    int size = int(ntohs(f.ip->ip_len)) - 4 * int(f.ip->ip_hl);
    if (__builtin_expect(size > MAX_SEGMENT, 0)) {
        segment_too_large(size);
        return;
    }
    if (size < 0) return;   // a header longer than the whole datagram
    add(tcpseg_stat[f.dir][size], f.wire);
    suppress[f.dir] = false;
}

}  // namespace gannet

#endif

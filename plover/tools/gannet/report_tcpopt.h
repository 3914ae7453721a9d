// The counters of the TCP option report (report_tcpopt.cc writes it and the
// SYN option report) and the counting of one packet for both.
#ifndef GANNET_REPORT_TCPOPT_H
#define GANNET_REPORT_TCPOPT_H

#include "report_util.h"

namespace gannet {

extern stat_t tcpopt_stat[3][256];

constexpr unsigned tcpopt_needs = NEED_TCP | NEED_TRANSPORT;
inline void count_tcpopt(const packet_facts &f) {
    const tcp_option_kinds &options = f.tcp_options();
    if (!options.count) return;
    // a record claiming more captured than wire bytes adds nothing, rather
    // than a wrapped-around difference
    uint64_t missing = f.wire > f.captured ? f.wire - f.captured : 0;
    stat_t *by_kind = tcpopt_stat[f.dir];
    for (int i = 0; i < options.count; i++) add(by_kind[options.kinds[i]], missing);
}

// The SYN option report's counting of a SYN or SYN-ACK.
void count_syn(const packet_facts &f);

constexpr unsigned synopt_needs = NEED_TCP | NEED_TRANSPORT;
inline void count_synopt(const packet_facts &f) {
    if (f.tcp && f.tcp->syn) count_syn(f);
}

}  // namespace gannet

#endif

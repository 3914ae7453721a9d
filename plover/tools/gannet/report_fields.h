// The counters of the simplest reports (report_fields.cc writes them) and
// their counting of one packet.
#ifndef GANNET_REPORT_FIELDS_H
#define GANNET_REPORT_FIELDS_H

#include "report_util.h"

namespace gannet {

extern stat_t tos_stat[3][256];
extern stat_t ttl_stat[3][256];
extern stat_t prot_stat[3][256];
extern stat_t nlp_stat[3][65536];
extern uint64_t dir_bytes[8];
extern uint64_t dir_packets[8];

constexpr unsigned tos_needs = NEED_IP;
inline void count_tos(const packet_facts &f) {
    if (f.ip) add(tos_stat[f.dir][f.ip->ip_tos], f.wire);
}

constexpr unsigned ttl_needs = NEED_IP;
inline void count_ttl(const packet_facts &f) {
    if (f.ip) add(ttl_stat[f.dir][f.ip->ip_ttl], f.wire);
}

constexpr unsigned protocol_needs = NEED_TRANSPORT;
inline void count_protocol(const packet_facts &f) {
    if (f.transport) add(prot_stat[f.dir][f.proto], f.wire);
}

constexpr unsigned nlp_needs = NEED_LAYER3;
inline void count_nlp(const packet_facts &f) {
    if (f.layer3) add(nlp_stat[f.dir][f.ethertype], f.wire);
}

constexpr unsigned dir_needs = 0;
inline void count_dir(const packet_facts &f) {
    // the unknown direction, -1, and anything past 7 are not counted
    if (unsigned(f.direction) > 7) return;
    dir_bytes[f.direction] += f.wire;
    dir_packets[f.direction]++;
}

}  // namespace gannet

#endif

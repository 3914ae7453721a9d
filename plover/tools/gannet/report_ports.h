// The counters of the port and flow reports (report_ports.cc writes them) and
// their counting of one packet.
#ifndef GANNET_REPORT_PORTS_H
#define GANNET_REPORT_PORTS_H

#include "flowset.h"
#include "report_util.h"

namespace gannet {

// [direction][protocol]: null until that protocol is seen in that direction,
// then one counter per port
extern stat_t *ports[3][256];
extern char protn[256];
// a protocol's table is a megabyte: its counters are added to late
extern late_adds port_adds;

// Makes ports[dir][proto], the first time that pair is counted.
stat_t *new_port_table(int dir, uint8_t proto);

constexpr unsigned port_needs = NEED_TRANSPORT | NEED_PORTS;
inline void count_port(const packet_facts &f) {
    if (!f.transport) return;
    uint16_t source = f.source_port, dest = f.destination_port;
    uint16_t port = trace_get_server_port(f.proto, source, dest) == USE_SOURCE ? source : dest;
    stat_t *table = ports[f.dir][f.proto];
    if (__builtin_expect(!table, 0)) table = new_port_table(f.dir, f.proto);
    port_adds.add(&table[port], f.wire);
    protn[f.proto] = 1;
}

// The set of tuples, made on first use, and how many it has.
extern FlowSet *flowset;
extern uint64_t flow_count;
FlowSet *new_flowset();
// Ends the steps of the tuples still staged in the set.
void insert_staged_flows();

constexpr unsigned flow_needs = NEED_IP | NEED_PORTS;
inline void count_flow(const packet_facts &f) {
    if (!f.ip) return;
    FlowSet *set = flowset ? flowset : new_flowset();
    // in steps that end a few packets later, so that counting seldom waits
    // for memory
    flow_count += set->stage(fivetuple_t{f.ip->ip_src, f.ip->ip_dst, f.source_port, f.destination_port, 0});
}

}  // namespace gannet

#endif

// gannet's report modules: each counts one property of every packet (or of
// every trace) in process-wide counters and writes one small text report into
// the current directory at the end.
//
// A driver calls, for each chosen module, the per-packet function for every
// packet in trace order, drops_per_trace after each trace, and the report
// function once after the last packet.
#ifndef GANNET_H
#define GANNET_H

#include <stdint.h>

#include "plover.h"

#ifdef __cplusplus
extern "C" {
#endif

// Packets and the sum of their wire lengths.
typedef struct stat_t {
    uint64_t count;
    uint64_t bytes;
} stat_t;

void tos_per_packet(plover_packet_t *packet);
void tos_report(void);
void ttl_per_packet(plover_packet_t *packet);
void ttl_report(void);
void protocol_per_packet(plover_packet_t *packet);
void protocol_report(void);
void nlp_per_packet(plover_packet_t *packet);
void nlp_report(void);
void dir_per_packet(plover_packet_t *packet);
void dir_report(void);

void port_per_packet(plover_packet_t *packet);
void port_report(void);
void flow_per_packet(plover_packet_t *packet);
void flow_report(void);

void tcpopt_per_packet(plover_packet_t *packet);
void tcpopt_report(void);
void synopt_per_packet(plover_packet_t *packet);
void synopt_report(void);

void misc_per_packet(plover_packet_t *packet);
void misc_report(void);
void drops_per_trace(plover_t *trace);
void drops_report(void);
void ecn_per_packet(plover_packet_t *packet);
void ecn_report(void);
void tcpseg_per_packet(plover_packet_t *packet);
void tcpseg_report(void);

#ifdef __cplusplus
}
#endif

#endif

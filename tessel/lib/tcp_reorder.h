// Puts the TCP segments of one direction of a connection back into sequence
// order. The caller files every segment; pops come out only when they are
// next in sequence, so a gap holds everything behind it.
#ifndef TESSEL_TCP_REORDER_H
#define TESSEL_TCP_REORDER_H

#include <cstdint>

#include "plover.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

typedef enum {
    TCP_REORDER_IGNORE = 0,
    TCP_REORDER_SYN = 1,
    TCP_REORDER_ACK = 2,
    TCP_REORDER_FIN = 3,
    TCP_REORDER_RST = 4,
    TCP_REORDER_DATA = 5,
    TCP_REORDER_RETRANSMIT = 6
} tcp_reorder_t;

typedef struct tcp_pkt {
    tcp_reorder_t type;
    uint32_t seq;
    uint32_t plen;
    double ts;
    void *data;
    struct tcp_pkt *next;
} tcp_packet_t;

typedef struct tcp_reorder {
    uint32_t expected_seq;
    uint32_t list_len;
    void *(*read_packet)(uint32_t expected_seq, plover_packet_t *packet);
    void (*destroy_packet)(void *data);
    tcp_packet_t *list;
    tcp_packet_t *list_end;
    // a start is known: a SYN was filed, or the first segment fixed it
    bool started;
} tcp_packet_list_t;

extern "C" {
tcp_packet_list_t *tcp_create_reorderer(void *(*cb)(uint32_t, plover_packet_t *), void (*destroy_cb)(void *));
tcp_reorder_t tcp_reorder_packet(tcp_packet_list_t *ord, plover_packet_t *packet);
tcp_packet_t *tcp_pop_packet(tcp_packet_list_t *ord);
void tcp_destroy_reorderer(tcp_packet_list_t *ord);
}

#pragma GCC visibility pop
#endif

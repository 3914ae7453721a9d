/*
 * Files TCP segments in a list sorted by sequence number and releases them from its head.
 * tcp_reorder_packet classifies a segment against expected_seq and inserts it; tcp_pop_packet
 * hands out the head once its number is not after expected_seq, then advances that number. A
 * popped entry and its data belong to the caller, and tcp_destroy_reorderer frees what is still
 * held.
 */
#include "tcp_reorder.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace {

// The signed difference keeps the order across the 32-bit wrap: for 5 and 4294967290 it is 11, so
// 5 comes after. This holds while the numbers are less than 2^31 apart.
int32_t seq_cmp(uint32_t a, uint32_t b) { return a == b ? 0 : int32_t(a - b); }
bool seq_after(uint32_t a, uint32_t b) { return seq_cmp(a, b) > 0; }

// In-order arrival appends at the tail without a walk. The entry's next pointer must already be
// null, as the append does not set it.
void insert_packet(tcp_packet_list_t *ord, tcp_packet_t *pkt) {
    if (!ord->list) {
        ord->list = ord->list_end = pkt;
    } else if (!seq_after(ord->list_end->seq, pkt->seq)) {
        ord->list_end->next = pkt;
        ord->list_end = pkt;
    } else {
        // before the first entry whose number is after the new one, so equal
        // numbers keep their arrival order
        tcp_packet_t **link = &ord->list;
        while (*link && !seq_after((*link)->seq, pkt->seq)) link = &(*link)->next;
        pkt->next = *link;
        *link = pkt;
        if (!pkt->next) ord->list_end = pkt;
    }
    ord->list_len++;
}

// Advances the expected number to `to`, never backwards.
void advance_to(tcp_packet_list_t *ord, uint32_t to) {
    if (seq_after(to, ord->expected_seq)) ord->expected_seq = to;
}

}  // namespace

extern "C" tcp_packet_list_t *tcp_create_reorderer(void *(*cb)(uint32_t, plover_packet_t *),
                                                   void (*destroy_cb)(void *)) {
    tcp_packet_list_t *ord = static_cast<tcp_packet_list_t *>(calloc(1, sizeof(tcp_packet_list_t)));
    if (!ord) return nullptr;
    ord->read_packet = cb;
    ord->destroy_packet = destroy_cb;
    return ord;
}

extern "C" tcp_reorder_t tcp_reorder_packet(tcp_packet_list_t *ord, plover_packet_t *packet) {
    plover_ip_t *ip = trace_get_ip(packet);
    plover_tcp_t *tcp = trace_get_tcp(packet);
    if (!ip || !tcp) return TCP_REORDER_IGNORE;

    uint32_t seq = ntohl(tcp->seq);
    // Both length fields count 32-bit words: 5 and 5 give 40 bytes, so a total length of 140
    // leaves a payload of 100.
    uint32_t headers = uint32_t(ip->ip_hl) * 4 + uint32_t(tcp->doff) * 4;
    uint32_t total = ntohs(ip->ip_len);
    // segmentation-offloaded captures can state a total length below the
    // headers: that segment carries no payload we can count
    uint32_t plen = total > headers ? total - headers : 0;
    double ts = trace_get_seconds(packet);

    // The callback sees the expected number as it was before this segment changes it. Null means
    // the segment is not filed.
    void *data = ord->read_packet(ord->expected_seq, packet);
    if (!data) return TCP_REORDER_IGNORE;

    tcp_packet_t *pkt = static_cast<tcp_packet_t *>(malloc(sizeof(tcp_packet_t)));
    if (!pkt) {
        // No entry exists to own the data yet, so it has to be released here.
        if (ord->destroy_packet)
            ord->destroy_packet(data);
        else
            free(data);
        return TCP_REORDER_IGNORE;
    }

    tcp_reorder_t type;
    if (tcp->syn) {
        ord->expected_seq = seq;
        ord->started = true;
        type = TCP_REORDER_SYN;
    } else {
        if (!ord->started) {
            // picked up without the handshake: the first segment is the start
            ord->expected_seq = seq;
            ord->started = true;
        }
        // Bare acknowledgements are set apart before the sequence test, so an old number does not
        // make them retransmissions.
        if (tcp->ack && !tcp->fin && plen == 0)
            type = TCP_REORDER_ACK;
        else if (!seq_after(ord->expected_seq, seq))
            type = tcp->fin ? TCP_REORDER_FIN : tcp->rst ? TCP_REORDER_RST : TCP_REORDER_DATA;
        else
            type = TCP_REORDER_RETRANSMIT;
    }

    pkt->type = type;
    pkt->seq = seq;
    pkt->plen = plen;
    pkt->ts = ts;
    pkt->data = data;
    pkt->next = nullptr;
    insert_packet(ord, pkt);
    return type;
}

extern "C" tcp_packet_t *tcp_pop_packet(tcp_packet_list_t *ord) {
    tcp_packet_t *head = ord->list;
    if (!head) return nullptr;
    // Only a number beyond the expected one waits; retransmissions lie at or before it and leave
    // at once.
    if (seq_after(head->seq, ord->expected_seq)) return nullptr;
    ord->list = head->next;
    if (ord->list_end == head) ord->list_end = nullptr;
    ord->list_len--;
    head->next = nullptr;

    switch (head->type) {
        case TCP_REORDER_SYN:
        case TCP_REORDER_FIN:
            // the flag takes one number, after any data the segment carries
            advance_to(ord, head->seq + head->plen + 1);
            break;
        case TCP_REORDER_DATA:
        case TCP_REORDER_RETRANSMIT:
            // A retransmission may still bring new bytes: 1051 with 100 bytes moves 1101 on to
            // 1151.
            advance_to(ord, head->seq + head->plen);
            break;
        default:
            break;
    }
    return head;
}

extern "C" void tcp_destroy_reorderer(tcp_packet_list_t *ord) {
    if (!ord) return;
    tcp_packet_t *p = ord->list;
    while (p) {
        // The link is read before the entry holding it is freed.
        tcp_packet_t *next = p->next;
        if (ord->destroy_packet)
            ord->destroy_packet(p->data);
        else
            free(p->data);
        free(p);
        p = next;
    }
    free(ord);
}

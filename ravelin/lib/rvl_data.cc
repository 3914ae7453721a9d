// The observation record: what a flow's packets leave behind for the rules.
#include <arpa/inet.h>

#include <cstring>

#include <plover.h>

#include "ravelin.h"

namespace {

// Sequence numbers compared modulo 2^32: negative when a lies before b.
int32_t seq_cmp(uint32_t a, uint32_t b) {
    if (a == b) return 0;
    return static_cast<int32_t>(a - b);
}

// Whether a TCP segment may set direction dir's recorded payload; takes the
// ports and the sequence base on the way.
bool update_tcp_flow(rvl_data_t *data, const plover_tcp_t *tcp, uint8_t dir, uint32_t remaining,
                     uint32_t psize) {
    if (remaining < sizeof(plover_tcp_t)) return false;
    // a reset's payload is kept whatever its number: it is often all a
    // rejected connection says
    if (tcp->rst) return true;
    // the destination of the first segment that is no reset is the server,
    // whichever direction it travels in
    if (data->server_port == 0) {
        data->server_port = ntohs(tcp->dest);
        data->client_port = ntohs(tcp->source);
    }
    const uint32_t seq = ntohl(tcp->seq);
    if (tcp->syn && data->payload_len[dir] == 0) {
        data->seqno[dir] = seq + 1;
        data->seen_syn[dir] = true;
    } else if (!data->seen_syn[dir] && psize != 0) {
        // picked up without its handshake: the first data is the start
        data->seqno[dir] = seq;
        data->seen_syn[dir] = true;
    }
    // only the segment at the direction's first byte (or a retransmission
    // reaching back to it) sets the record
    return seq_cmp(seq, data->seqno[dir]) <= 0;
}

bool update_udp_flow(rvl_data_t *data, const plover_udp_t *udp, uint32_t remaining) {
    if (remaining < sizeof(plover_udp_t)) return false;
    if (data->server_port == 0) {
        data->server_port = ntohs(udp->dest);
        data->client_port = ntohs(udp->source);
    }
    return true;
}

}  // namespace

extern "C" {

void rvl_init_data(rvl_data_t *data) {
    if (data) memset(data, 0, sizeof(*data));
}

int rvl_update_data(plover_packet_t *packet, rvl_data_t *data, uint8_t dir) {
    if (!packet) return 0;
    rvl_packet_facts_t facts;
    facts.packet = packet;
    facts.payload_length = static_cast<uint32_t>(trace_get_payload_length(packet));
    facts.proto = 0;
    facts.remaining = 0;
    facts.transport = trace_get_transport(packet, &facts.proto, &facts.remaining);
    return rvl_update_data_from(&facts, data, dir);
}

int rvl_update_data_from(const rvl_packet_facts_t *facts, rvl_data_t *data, uint8_t dir) {
    // the record has two direction slots and nothing else may be written
    if (!facts || !facts->packet || !data || dir > 1) return 0;

    const uint32_t psize = facts->payload_length;
    if (data->observed[dir] > RVL_OBSERVED_CAP) return 0;
    // saturating, so that no stated length can wrap the count back under the cap
    const uint32_t sum = data->observed[dir] + psize;
    data->observed[dir] = sum < psize ? UINT32_MAX : sum;

    // apart from TCP only the first payload of a direction is recorded
    if (data->trans_proto != 6 && data->payload_len[dir] != 0) return 0;

    const uint8_t proto = facts->proto;
    uint32_t remaining = facts->remaining;
    void *transport = facts->transport;
    if (data->trans_proto == 0) data->trans_proto = proto;
    if (!transport || remaining == 0) return 0;

    void *payload = nullptr;
    switch (proto) {
    case 6: {
        plover_tcp_t *tcp = static_cast<plover_tcp_t *>(transport);
        if (!update_tcp_flow(data, tcp, dir, remaining, psize) || psize == 0) return 0;
        payload = trace_get_payload_from_tcp(tcp, &remaining);
        break;
    }
    case 17: {
        plover_udp_t *udp = static_cast<plover_udp_t *>(transport);
        if (!update_udp_flow(data, udp, remaining) || psize == 0) return 0;
        payload = trace_get_payload_from_udp(udp, &remaining);
        break;
    }
    default:
        return 0;
    }
    if (!payload) return 0;

    // never more than was captured: a snapshot may end inside the first four
    // bytes, and what was not captured is stored as zero
    uint32_t take = psize < 4 ? psize : 4;
    if (take > remaining) take = remaining;
    if (take == 4) {
        memcpy(&data->payload[dir], payload, 4);
    } else {
        uint8_t first[4] = {0, 0, 0, 0};
        memcpy(first, payload, take);
        memcpy(&data->payload[dir], first, sizeof(first));
    }
    data->payload_len[dir] = psize;

    const plover_ip_t *ip = trace_get_ip(facts->packet);
    if (ip && data->ips[0] == 0) {
        data->ips[dir] = ip->ip_src;
        data->ips[dir ^ 1] = ip->ip_dst;
    }
    return 1;
}

}  // extern "C"

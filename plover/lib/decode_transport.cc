// The transport layer: TCP, UDP, ICMP and ICMPv6 headers behind IPv4 or
// IPv6, their ports, which side of a conversation is the server, TCP option
// walking and the payload length the headers state.
#include <algorithm>
#include <iterator>

#include "decode_int.h"

using namespace plover_decode;

namespace {

constexpr uint32_t TCP_HEADER_LEN = 20;
constexpr uint32_t UDP_HEADER_LEN = 8;
constexpr uint32_t ICMP_HEADER_LEN = 8;

struct transport_answer {
    void *header;
    uint8_t proto;
    uint32_t rem;
};

// Counts what is wrong with a transport header we know the shape of.
void count_transport_anomalies(const uint8_t *p, uint8_t proto, uint32_t rem) {
    switch (proto) {
        case IPPROTO_NUM_TCP:
            if (rem < TCP_HEADER_LEN)
                plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_TRANSPORT);
            else if (tcp_header_length(reinterpret_cast<const plover_tcp_t *>(p)) == 0)
                plover_count_anomaly(PLOVER_ANOMALY_BAD_TCP_DATA_OFFSET);
            else if (tcp_header_length(reinterpret_cast<const plover_tcp_t *>(p)) > rem)
                plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_TRANSPORT);
            break;
        case IPPROTO_NUM_UDP:
        case IPPROTO_NUM_ICMP:
        case IPPROTO_NUM_ICMPV6:
            if (rem < UDP_HEADER_LEN) plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_TRANSPORT);
            break;
        default:
            break;
    }
}

transport_answer find_transport(const plover_packet_t *packet) {
    transport_answer none = {nullptr, 0, 0};
    uint16_t ethertype = 0;
    uint32_t rem = 0;
    void *l3 = trace_get_layer3(packet, &ethertype, &rem);
    if (!l3 || rem == 0) return none;
    unsigned version = bytes(l3)[0] >> 4;
    uint8_t proto = 0;
    plover_anomaly_t why = PLOVER_NO_ANOMALY;
    void *next = nullptr;
    if (ethertype == ETHERTYPE_IP && version == 4)
        next = ip4_step(static_cast<plover_ip_t *>(l3), &proto, rem, why);
    else if (ethertype == ETHERTYPE_IPV6 && version == 6)
        next = ip6_step(static_cast<plover_ip6_t *>(l3), &proto, rem, why);
    else
        return none;
    if (!next) {
        // the IP header's own faults were counted when layer 3 was found
        if (why == PLOVER_ANOMALY_TRUNCATED_IP6_EXT) plover_count_anomaly(why);
        // a later fragment still says what it carries; a broken header does not
        return {nullptr, why == PLOVER_NO_ANOMALY ? proto : uint8_t(0), 0};
    }
    count_transport_anomalies(bytes(next), proto, rem);
    return {next, proto, rem};
}

// Bytes of the IP packet at l3 that were on the wire, when its header does
// not say (segmentation offload, jumbograms).
int64_t ip_bytes_on_wire(const plover_packet_t *packet, const void *l3) {
    int64_t offset = bytes(l3) - bytes(packet->payload);
    int64_t wire = (int64_t)trace_get_wire_length(packet);
    return wire > offset ? wire - offset : 0;
}

int64_t compute_payload_length(const plover_packet_t *packet) {
    uint16_t ethertype = 0;
    uint32_t rem = 0;
    void *l3 = trace_get_layer3(packet, &ethertype, &rem);
    if (!l3) return 0;
    uint8_t proto = 0;
    uint32_t trem = 0;
    void *transport = trace_get_transport(packet, &proto, &trem);
    if (!transport) return 0;
    const uint8_t *ip = bytes(l3);
    int64_t after_ip;   // bytes after the IP header and its extensions
    if (ethertype == ETHERTYPE_IP) {
        int64_t total = be16(ip + 2);
        if (total == 0) total = ip_bytes_on_wire(packet, l3);
        after_ip = total - int64_t(ip[0] & 0x0f) * 4;
    } else {
        int64_t plen = be16(ip + 4);
        if (plen == 0) plen = ip_bytes_on_wire(packet, l3) - 40;
        after_ip = plen - (bytes(transport) - ip - 40);
    }
    int64_t header;
    switch (proto) {
        case IPPROTO_NUM_TCP:
            if (trem < TCP_HEADER_LEN) return 0;
            header = tcp_header_length(static_cast<plover_tcp_t *>(transport));
            if (header == 0) return 0;
            break;
        case IPPROTO_NUM_UDP:
            header = UDP_HEADER_LEN;
            break;
        case IPPROTO_NUM_ICMP:
        case IPPROTO_NUM_ICMPV6:
            header = ICMP_HEADER_LEN;
            break;
        default:
            return 0;
    }
    return after_ip > header ? after_ip - header : 0;
}

// Steps over a fixed-size header.
void *fixed_step(void *header, uint32_t size, uint32_t *remaining) {
    if (!header) return nullptr;
    if (remaining) {
        if (*remaining < size) {
            *remaining = 0;
            return nullptr;
        }
        *remaining -= size;
    }
    return bytes(header) + size;
}

// The header of the given protocol behind an IPv4 header, at least min_len
// bytes of it captured.
void *from_ip(plover_ip_t *ip, uint8_t want, uint32_t min_len, uint32_t *remaining) {
    if (!ip) return nullptr;
    uint32_t rem = remaining ? *remaining : UNBOUNDED;
    uint8_t proto = 0;
    plover_anomaly_t why = PLOVER_NO_ANOMALY;
    void *next = ip4_step(ip, &proto, rem, why);
    if (!next || proto != want) return nullptr;
    if (rem < min_len) return nullptr;
    if (remaining) *remaining = rem;
    return next;
}

// Server ports outside the reserved range that are common enough for their
// side to be taken as the server's when the other port is not reserved.
constexpr uint16_t well_known_ports[] = {1080, 1194, 1433, 1521, 1723, 1883, 3128, 3306, 3389, 5060, 5222,
                                         5432, 5900, 6379, 6667, 8000, 8080, 8443, 9000, 11211, 27017};

bool is_well_known(uint16_t port) {
    return std::binary_search(std::begin(well_known_ports), std::end(well_known_ports), port);
}

const void *transport_with_ports(const plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t rem = 0;
    void *t = trace_get_transport(packet, &proto, &rem);
    if (!t || (proto != IPPROTO_NUM_TCP && proto != IPPROTO_NUM_UDP) || rem < 4) return nullptr;
    return t;
}

}  // namespace

extern "C" {

void *trace_get_transport(const plover_packet_t *packet, uint8_t *proto, uint32_t *remaining) {
    plover_packet_cache_t &cache = cache_of(packet);
    if (!cache.transport_done) {
        transport_answer a = find_transport(packet);
        cache.transport = a.header;
        cache.transport_proto = a.proto;
        cache.transport_remaining = a.rem;
        cache.transport_done = true;
    }
    if (proto) *proto = cache.transport_proto;
    if (remaining) *remaining = cache.transport_remaining;
    return cache.transport;
}

plover_tcp_t *trace_get_tcp(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t rem = 0;
    void *t = trace_get_transport(packet, &proto, &rem);
    if (!t || proto != IPPROTO_NUM_TCP || rem < TCP_HEADER_LEN) return nullptr;
    plover_tcp_t *tcp = static_cast<plover_tcp_t *>(t);
    // a data offset inside the fixed header makes every length derived from it wrong
    if (tcp_header_length(tcp) == 0) return nullptr;
    return tcp;
}

plover_udp_t *trace_get_udp(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t rem = 0;
    void *t = trace_get_transport(packet, &proto, &rem);
    if (!t || proto != IPPROTO_NUM_UDP || rem < UDP_HEADER_LEN) return nullptr;
    return static_cast<plover_udp_t *>(t);
}

plover_icmp_t *trace_get_icmp(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t rem = 0;
    void *t = trace_get_transport(packet, &proto, &rem);
    if (!t || proto != IPPROTO_NUM_ICMP || rem < ICMP_HEADER_LEN) return nullptr;
    return static_cast<plover_icmp_t *>(t);
}

plover_icmp6_t *trace_get_icmp6(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t rem = 0;
    void *t = trace_get_transport(packet, &proto, &rem);
    if (!t || proto != IPPROTO_NUM_ICMPV6 || rem < ICMP_HEADER_LEN) return nullptr;
    return static_cast<plover_icmp6_t *>(t);
}

void *trace_get_payload_from_tcp(plover_tcp_t *tcp, uint32_t *remaining) {
    if (!tcp) return nullptr;
    if (remaining && *remaining < TCP_HEADER_LEN) {
        *remaining = 0;
        return nullptr;
    }
    uint32_t hl = tcp_header_length(tcp);
    if (hl == 0) {
        if (remaining) *remaining = 0;
        return nullptr;
    }
    return fixed_step(tcp, hl, remaining);
}

void *trace_get_payload_from_udp(plover_udp_t *udp, uint32_t *remaining) {
    return fixed_step(udp, UDP_HEADER_LEN, remaining);
}

void *trace_get_payload_from_icmp(plover_icmp_t *icmp, uint32_t *remaining) {
    return fixed_step(icmp, ICMP_HEADER_LEN, remaining);
}

void *trace_get_payload_from_icmp6(plover_icmp6_t *icmp, uint32_t *remaining) {
    return fixed_step(icmp, ICMP_HEADER_LEN, remaining);
}

plover_tcp_t *trace_get_tcp_from_ip(plover_ip_t *ip, uint32_t *remaining) {
    plover_tcp_t *tcp = static_cast<plover_tcp_t *>(from_ip(ip, IPPROTO_NUM_TCP, TCP_HEADER_LEN, remaining));
    if (tcp && tcp_header_length(tcp) == 0) return nullptr;
    return tcp;
}

plover_udp_t *trace_get_udp_from_ip(plover_ip_t *ip, uint32_t *remaining) {
    return static_cast<plover_udp_t *>(from_ip(ip, IPPROTO_NUM_UDP, UDP_HEADER_LEN, remaining));
}

plover_icmp_t *trace_get_icmp_from_ip(plover_ip_t *ip, uint32_t *remaining) {
    return static_cast<plover_icmp_t *>(from_ip(ip, IPPROTO_NUM_ICMP, ICMP_HEADER_LEN, remaining));
}

uint16_t trace_get_source_port(const plover_packet_t *packet) {
    const void *t = transport_with_ports(packet);
    return t ? be16(t) : 0;
}

uint16_t trace_get_destination_port(const plover_packet_t *packet) {
    const void *t = transport_with_ports(packet);
    return t ? be16(bytes(t) + 2) : 0;
}

int8_t trace_get_server_port(uint8_t protocol, uint16_t source, uint16_t dest) {
    (void)protocol;   // the rule is the same for every transport
    if (source == dest) return USE_DEST;
    bool source_reserved = source < 1024, dest_reserved = dest < 1024;
    if (source_reserved != dest_reserved) return source_reserved ? USE_SOURCE : USE_DEST;
    if (!source_reserved) {
        bool source_known = is_well_known(source), dest_known = is_well_known(dest);
        if (source_known != dest_known) return source_known ? USE_SOURCE : USE_DEST;
    }
    return source < dest ? USE_SOURCE : USE_DEST;
}

bool trace_get_next_option(unsigned char **ptr, int *len, unsigned char *type, unsigned char *optlen,
                           unsigned char **data) {
    if (!ptr || !*ptr || !len || *len <= 0) return false;
    unsigned char *p = *ptr;
    // end of option list: whatever follows it is padding
    if (p[0] == 0) {
        *len = 0;
        return false;
    }
    unsigned char kind = p[0], size;
    if (kind == 1) {   // no-operation: a lone byte
        size = 1;
    } else {
        if (*len < 2) return false;
        size = p[1];
        if (size < 2 || size > *len) return false;
    }
    if (type) *type = kind;
    if (optlen) *optlen = size;
    if (data) *data = size > 2 ? p + 2 : nullptr;
    *ptr = p + size;
    *len -= size;
    return true;
}

size_t trace_get_payload_length(const plover_packet_t *packet) {
    plover_packet_cache_t &cache = cache_of(packet);
    if (cache.payload_length < 0) cache.payload_length = compute_payload_length(packet);
    return (size_t)cache.payload_length;
}

}  // extern "C"

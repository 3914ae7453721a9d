// The transport layer: TCP, UDP, ICMP and ICMPv6 headers behind IPv4 or
// IPv6, their ports, which side of a conversation is the server, TCP option
// walking and the payload length the headers state.
#include "decode_int.h"

using namespace plover_decode;

namespace {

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

// Layer 3 has its answer.
transport_answer find_transport(const plover_packet_t *packet) {
    transport_answer none = {nullptr, 0, 0};
    const plover_packet_cache_t &c = packet->cache;
    uint16_t ethertype = c.l3_ethertype;
    uint32_t rem = c.l3_remaining;
    void *l3 = c.l3;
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
        return none;   // not the header the link layer named: counted when layer 3 was found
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
    const plover_packet_cache_t &c = cached_transport(packet);
    // the one-pass decoding of the frame may have answered already
    if (c.payload_length >= 0) return c.payload_length;
    uint16_t ethertype = c.l3_ethertype;
    void *l3 = c.l3;
    if (!l3) return 0;
    uint8_t proto = c.transport_proto;
    uint32_t trem = c.transport_remaining;
    void *transport = c.transport;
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

__attribute__((noinline)) size_t first_payload_length(const plover_packet_t *packet) {
    int64_t n = compute_payload_length(packet);
    cache_of(packet).payload_length = n;
    return (size_t)n;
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
bool is_well_known(uint16_t port) {
    switch (port) {
        case 1080: case 1194: case 1433: case 1521: case 1723: case 1883: case 3128:
        case 3306: case 3389: case 5060: case 5222: case 5432: case 5900: case 6379:
        case 6667: case 8000: case 8080: case 8443: case 9000: case 11211: case 27017:
            return true;
        default:
            return false;
    }
}

// The transport header when it is of the protocol Proto and at least MinLen
// bytes of it were captured.
template <uint8_t Proto, uint32_t MinLen, typename Header>
Header *fixed_header(const plover_packet_t *packet) {
    auto answer = [](const plover_packet_cache_t &c) -> Header * {
        void *t = c.transport;
        if (!t || c.transport_proto != Proto || c.transport_remaining < MinLen) return nullptr;
        return static_cast<Header *>(t);
    };
    if (__builtin_expect(!packet->cache.transport_done, 0)) return decode_and_answer<decode_transport>(packet, answer);
    return answer(packet->cache);
}

}  // namespace

namespace plover_decode {

void walk_transport(const plover_packet_t *packet) {
    if (!packet->cache.l3_done) walk_layer3(packet);
    transport_answer a = find_transport(packet);
    set_transport(cache_of(packet), a.header, a.proto, a.rem);
}

}  // namespace plover_decode

extern "C" {

void *trace_get_transport(const plover_packet_t *packet, uint8_t *proto, uint32_t *remaining) {
    auto answer = [proto, remaining](const plover_packet_cache_t &c) {
        if (proto) *proto = c.transport_proto;
        if (remaining) *remaining = c.transport_remaining;
        return c.transport;
    };
    if (__builtin_expect(!packet->cache.transport_done, 0)) return decode_and_answer<decode_transport>(packet, answer);
    return answer(packet->cache);
}

plover_tcp_t *trace_get_tcp(plover_packet_t *packet) {
    auto answer = [](const plover_packet_cache_t &c) -> plover_tcp_t * {
        void *t = c.transport;
        if (!t || c.transport_proto != IPPROTO_NUM_TCP || c.transport_remaining < TCP_HEADER_LEN) return nullptr;
        plover_tcp_t *tcp = static_cast<plover_tcp_t *>(t);
        // a data offset inside the fixed header makes every length derived from it wrong
        if (tcp_header_length(tcp) == 0) return nullptr;
        return tcp;
    };
    if (__builtin_expect(!packet->cache.transport_done, 0)) return decode_and_answer<decode_transport>(packet, answer);
    return answer(packet->cache);
}

plover_udp_t *trace_get_udp(plover_packet_t *packet) {
    return fixed_header<IPPROTO_NUM_UDP, UDP_HEADER_LEN, plover_udp_t>(packet);
}

plover_icmp_t *trace_get_icmp(plover_packet_t *packet) {
    return fixed_header<IPPROTO_NUM_ICMP, ICMP_HEADER_LEN, plover_icmp_t>(packet);
}

plover_icmp6_t *trace_get_icmp6(plover_packet_t *packet) {
    return fixed_header<IPPROTO_NUM_ICMPV6, ICMP_HEADER_LEN, plover_icmp6_t>(packet);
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
    auto answer = [](const plover_packet_cache_t &c) { return c.source_port; };
    if (__builtin_expect(!packet->cache.transport_done, 0)) return decode_and_answer<decode_transport>(packet, answer);
    return answer(packet->cache);
}

uint16_t trace_get_destination_port(const plover_packet_t *packet) {
    auto answer = [](const plover_packet_cache_t &c) { return c.destination_port; };
    if (__builtin_expect(!packet->cache.transport_done, 0)) return decode_and_answer<decode_transport>(packet, answer);
    return answer(packet->cache);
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
    int64_t known = packet->cache.payload_length;
    if (__builtin_expect(known < 0, 0)) return first_payload_length(packet);
    return (size_t)known;
}

}  // extern "C"

// Fuzzes the header decoders: the first byte picks a link type, the rest is
// the frame. Every accessor is called, and every byte a decoder says lies
// behind a pointer it handed out is read, so the sanitizers see any count
// that reaches past the capture.
#include <cstddef>
#include <cstdint>

#include "fuzz_linktypes.h"
#include "plover.h"

namespace {

volatile uint8_t sink;

// The count is taken by reference: in touch(step(p, &rem), rem) it is read
// only after the step has set it.
void touch(const void *p, const uint32_t &n) {
    if (!p) return;
    const volatile uint8_t *b = static_cast<const volatile uint8_t *>(p);
    uint8_t x = 0;
    for (uint32_t i = 0; i < n; i++) x ^= b[i];
    sink = x;
}

void walk_options(plover_tcp_t *tcp, uint32_t rem) {
    uint32_t hl = uint32_t(tcp->doff) * 4;
    if (hl > rem) hl = rem;
    int left = int(hl) - 20;
    unsigned char *ptr = reinterpret_cast<unsigned char *>(tcp) + 20, type, len, *data;
    while (left > 0 && trace_get_next_option(&ptr, &left, &type, &len, &data)) {
        if (data) touch(data, len - 2u);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    plover_linktype_t linktype = fuzz_linktype(data[0]);
    size_t len = size - 1;
    if (len > 65535) len = 65535;
    // a fresh packet each time keeps its buffer exactly as long as the frame
    plover_packet_t *packet = trace_create_packet();
    if (!packet) return 0;
    trace_construct_packet(packet, linktype, data + 1, uint16_t(len));

    plover_linktype_t lt;
    uint32_t rem = 0;
    if (void *meta = trace_get_packet_meta(packet, &lt, &rem)) {
        void *next = trace_get_payload_from_meta(meta, &lt, &rem);
        touch(next, rem);
    }
    void *l2 = trace_get_layer2(packet, &lt, &rem);
    touch(l2, rem);
    if (l2) {
        uint16_t et = 0;
        touch(trace_get_payload_from_layer2(l2, lt, &et, &rem), rem);
    }
    uint16_t et = 0;
    uint32_t l3rem = 0;
    void *l3 = trace_get_layer3(packet, &et, &l3rem);
    touch(l3, l3rem);
    uint8_t proto = 0;
    uint32_t trem = 0;
    void *transport = trace_get_transport(packet, &proto, &trem);
    touch(transport, trem);

    if (plover_ip_t *ip = trace_get_ip(packet)) {
        rem = l3rem;
        touch(trace_get_payload_from_ip(ip, &proto, &rem), rem);
        rem = l3rem;
        touch(trace_get_tcp_from_ip(ip, &rem), rem);
        rem = l3rem;
        touch(trace_get_udp_from_ip(ip, &rem), rem);
        rem = l3rem;
        touch(trace_get_icmp_from_ip(ip, &rem), rem);
    }
    if (plover_ip6_t *ip6 = trace_get_ip6(packet)) {
        rem = l3rem;
        touch(trace_get_payload_from_ip6(ip6, &proto, &rem), rem);
    }
    if (plover_tcp_t *tcp = trace_get_tcp(packet)) {
        rem = trem;
        touch(trace_get_payload_from_tcp(tcp, &rem), rem);
        walk_options(tcp, trem);
    }
    if (plover_udp_t *udp = trace_get_udp(packet)) {
        rem = trem;
        touch(trace_get_payload_from_udp(udp, &rem), rem);
        rem = trem;
        uint8_t *vx = trace_get_vxlan_from_udp(udp, &rem);
        touch(vx, rem);
        if (vx) touch(trace_get_payload_from_vxlan(vx, &rem), rem);
    }
    if (plover_icmp_t *icmp = trace_get_icmp(packet)) {
        rem = trem;
        touch(trace_get_payload_from_icmp(icmp, &rem), rem);
    }
    if (plover_icmp6_t *icmp6 = trace_get_icmp6(packet)) {
        rem = trem;
        touch(trace_get_payload_from_icmp6(icmp6, &rem), rem);
    }
    uint16_t s = trace_get_source_port(packet), d = trace_get_destination_port(packet);
    sink = uint8_t(trace_get_server_port(proto, s, d) ^ trace_get_payload_length(packet));
    trace_destroy_packet(packet);
    return 0;
}

// The anonymiser's per-packet rewrite: IPv4 addresses replaced through
// enc_ip (ipenc.h), IPv6 ones through enc_ip6 when asked, with every checksum that covers them repaired
// incrementally, including the headers quoted inside ICMP messages.
#ifndef MURROW_REWRITE_H
#define MURROW_REWRITE_H

#include <stdint.h>

#include <plover.h>

// RFC 1624 equation 3 on a checksum field in network order: the field becomes
// the checksum of the data after one 16-bit word changed from old_word to
// new_word (both host order).
void update_in_cksum(void *csum, uint16_t old_word, uint16_t new_word);
// The same for a 32-bit word (an address): upper half, then lower half.
void update_in_cksum32(void *csum, uint32_t old_word, uint32_t new_word);

// What a rewrite leaves as it was though asked to rewrite it, as bits: the
// addresses of a packet inside the packet (a tunnel's), and an IPv6 home
// address option's (under enc_source). Counted by the program, and said.
enum {
    MURROW_KEPT_6IN4 = 1,           // an IPv6 packet inside an IPv4 one
    MURROW_KEPT_TUNNELLED = 2,      // an IPv4 or IPv6 packet inside an IPv6 one, or IPv4 inside IPv4
    MURROW_KEPT_HOME_ADDRESS = 4,   // a home address option
};

// Rewrites the IPv4 header at ip, of which captured bytes were captured:
// the source address when enc_source, the destination when enc_dest, the
// header checksum and the TCP or UDP checksum behind it; then, behind an
// ICMP error message, the quoted header with the two flags exchanged (the
// quoted packet travelled the other way), the quoted transport checksum and
// the ICMP checksum; and the gateway of a redirect. Nothing beyond the
// captured bytes is read or written: of an address the capture cuts, the
// captured bytes are those of its mapping (the cipher maps a prefix to a
// prefix). Returns the MURROW_KEPT_ bits of what was left as it was.
unsigned encrypt_ips(uint8_t *ip, uint32_t captured, bool enc_source, bool enc_dest);

// Rewrites the IPv6 header at ip in the same way, with the same key: its
// source and/or destination, and with the destination the addresses a
// routing header (types 0, 2 and 4) names; the TCP, UDP or ICMPv6 checksum
// over the pseudo-header (whose destination, while a routing header has
// segments left, is the final one it names); behind an ICMPv6 error message,
// the quoted packet with the flags exchanged; and the addresses a
// neighbour-discovery message names as its target (and a redirect's
// destination). Other extension headers (a home address option, say) and
// tunnelled packets are left as they are, and said in the bits returned.
unsigned encrypt_ips6(uint8_t *ip, uint32_t captured, bool enc_source, bool enc_dest);

typedef enum {
    MURROW_UNTOUCHED = 0,    // no flag, or neither IPv4 nor IPv6
    MURROW_REWROTE_IPV4,
    MURROW_REWROTE_IPV6,
    MURROW_KEPT_IPV6,        // an IPv6 packet left as it was: ipv6 was false
} murrow_outcome_t;

// Rewrites the packet's IPv4 header as encrypt_ips does, and its IPv6 header
// as encrypt_ips6 does when ipv6 is set. The packet is untouched unless the
// outcome is one of the two rewrites; kept, when given, receives the bits
// that rewrite returned (0 otherwise).
murrow_outcome_t murrow_anonymise_packet(plover_packet_t *packet, bool enc_source, bool enc_dest,
                                         bool ipv6 = false, unsigned *kept = nullptr);

#endif

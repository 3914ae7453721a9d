// The anonymiser's per-packet rewrite: IPv4 addresses replaced through
// enc_ip (ipenc.h), with every checksum that covers them repaired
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

// Rewrites the IPv4 header at ip, of which captured bytes were captured:
// the source address when enc_source, the destination when enc_dest, the
// header checksum and the TCP or UDP checksum behind it; then, behind an
// ICMP error message, the quoted header with the two flags exchanged (the
// quoted packet travelled the other way), the quoted transport checksum and
// the ICMP checksum; and the gateway of a redirect. Nothing beyond the
// captured bytes is read or written.
void encrypt_ips(uint8_t *ip, uint32_t captured, bool enc_source, bool enc_dest);

// Rewrites the packet's IPv4 header as encrypt_ips does. False, with the
// packet untouched, when it has no IPv4 header or neither flag is set.
bool murrow_anonymise_packet(plover_packet_t *packet, bool enc_source, bool enc_dest);

#endif

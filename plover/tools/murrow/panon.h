// panon: the Crypto-PAn prefix-preserving address cipher. Two addresses that
// share their first n bits map to two addresses that share their first n
// bits; the mapping is a permutation of the IPv4 address space fixed by a
// 32-byte key.
//
// One key per process. Addresses are host-order numbers, the first address
// byte in the top 8 bits.
#ifndef MURROW_PANON_H
#define MURROW_PANON_H

#include <stdint.h>

// key points to 32 bytes: 0-15 key AES-128, 16-31 are encrypted with it to
// form the pad. Rekeys and clears both caches when called again.
void panon_init(const char *key);
// Allocates the caches on first use and empties them.
void panon_init_cache(void);

// The scheme with its caches: what the anonymiser uses. The last two
// addresses are answered at once, an address seen before from a direct-mapped
// table of results, and an address of a known /20 prefix with 12 block
// encryptions instead of 32.
uint32_t cpp_anonymize(const uint32_t orig_addr);
// The same scheme without caches; the same results.
uint32_t pp_anonymize(const uint32_t orig_addr);
// A plain, not prefix-preserving, mapping: the first four bytes of the
// encryption of the pad with the address in its first four bytes.
uint32_t anonymize(const uint32_t orig_addr);

// IPv6 addresses: the same scheme over 128 bits with the same key and pad.
// Mask bit i is the top bit of the encryption of the block whose first i bits
// are those of the address and whose other bits are the pad's. Addresses are
// 16 bytes in network order; out may be orig.
#define PANON_IPV6_BYTES 16
// With caches: the last two addresses are answered at once, an address seen
// before from a direct-mapped table of results, an address of a known /64
// with 64 block encryptions instead of 128. The caches are allocated on the
// first IPv6 address and emptied with the IPv4 ones.
void cpp_anonymize6(const uint8_t *orig_addr, uint8_t *out);
// Without caches; the same results.
void pp_anonymize6(const uint8_t *orig_addr, uint8_t *out);

#endif

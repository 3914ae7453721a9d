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

#endif

// ipenc: the anonymiser's address mapping, set up once from the user's key
// text: none, prefix substitution or the Crypto-PAn scheme (panon.h).
#ifndef MURROW_IPENC_H
#define MURROW_IPENC_H

#include <stdint.h>

typedef enum {
    ENC_NONE = 0,
    ENC_PREFIX_SUBSTITUTION = 1,
    ENC_CRYPTOPAN = 2
} enc_type_t;

// Once, before any enc_ip. For ENC_PREFIX_SUBSTITUTION key is "a.b.c.d/n"
// (each number decimal, octal with a leading 0, or hexadecimal with 0x); a
// text that is not that, or a length outside 0 to 32, ends the program with
// a message and status 1. For ENC_CRYPTOPAN the key is the first 32 bytes of
// the text up to its first zero byte, padded with zero bytes. Ignored for
// ENC_NONE.
void enc_init(enc_type_t type, const char *key);

// Maps one address, host order in and out.
uint32_t enc_ip(uint32_t orig_addr);

// Maps one IPv6 address, 16 bytes in network order; out may be orig. The
// Crypto-PAn scheme over 128 bits with the same key; ENC_NONE copies the
// address. Prefix substitution has no IPv6 form: the program refuses to
// combine the two, and calling this under it ends the program.
void enc_ip6(const uint8_t *orig_addr, uint8_t *out);

// Reads a prefix text as enc_init does: true with the prefix (host order)
// and the length, false when the text is not four numbers, a slash and a
// length of 0 to 32.
bool enc_parse_prefix(const char *text, uint32_t *prefix, int *length);

// Bytes of a Crypto-PAn key text that count: up to its first zero byte, at
// most 32. Fewer than 32 are padded with zero bytes.
#define ENC_CRYPTOPAN_KEY_BYTES 32
int enc_cryptopan_key_length(const char *key);

#endif

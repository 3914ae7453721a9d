// The address mapping chosen on the command line.
#include "ipenc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "panon.h"

namespace {

// Turns IPv4 and IPv6 addresses into their mapped form under one mode held in file-wide state.
// enc_init records the mode and then prepares what it needs: the prefix and netmask here, or the
// cipher's key through panon_init. enc_ip and enc_ip6 switch on that mode for each address, so
// until enc_init runs they hand addresses back unchanged. A mode with no mapping aborts instead of
// letting a real address through.
enc_type_t enc_type = ENC_NONE;
uint32_t prefix = 0;
uint32_t netmask = 0;

// masks[n] has its top n bits set.
constexpr struct Masks {
    uint32_t m[33];
    constexpr Masks() : m() {
        // Starts at 1 because shifting a 32-bit value by 32 is undefined; m[0] stays 0 from the
        // initialiser. For n = 8 the shift is 24, giving 0xFF000000.
        for (int n = 1; n <= 32; n++) m[n] = ~uint32_t(0) << (32 - n);
    }
} masks;

// One number as "%i" reads it: optional white space and sign, then decimal,
// octal (leading 0) or hexadecimal (0x). Numbers that do not fit 32 bits are
// refused rather than silently cut.
bool read_number(const char *&p, long long &value) {
    if (*p == '\0') return false;
    char *end = nullptr;
    errno = 0;
    value = strtoll(p, &end, 0);
    if (end == p || errno == ERANGE) return false;
    // Negatives down to INT_MIN pass and wrap when cast to uint32_t, so -1 becomes 0xFFFFFFFF.
    if (value < INT_MIN || value > (long long)UINT32_MAX) return false;
    p = end;
    return true;
}

void init_prefix(const char *key) {
    int length = 0;
    if (!key || !enc_parse_prefix(key, &prefix, &length)) {
        fprintf(stderr, "murrow: invalid prefix: expected a.b.c.d/bits with a length of 0 to 32, as in 10.0.0.0/8\n");
        exit(1);
    }
    netmask = masks.m[length];
}

void init_cryptopan(const char *key) {
    // Zero-filled first, which supplies the padding for a short key.
    char k[ENC_CRYPTOPAN_KEY_BYTES] = {};
    const int length = key ? enc_cryptopan_key_length(key) : 0;
    if (length < ENC_CRYPTOPAN_KEY_BYTES)
        fprintf(stderr,
                "murrow: warning: the cryptopan key has only %d of its %d bytes, the rest are zero bytes; "
                "this weakens it\n",
                length, ENC_CRYPTOPAN_KEY_BYTES);
    if (length > 0) memcpy(k, key, size_t(length));
    panon_init(k);
    // A plain memset of a dying local could be optimised away; this call is not.
    OPENSSL_cleanse(k, sizeof k);
}

}  // namespace

bool enc_parse_prefix(const char *text, uint32_t *out_prefix, int *out_length) {
    const char *p = text;
    long long n[5];
    for (int i = 0; i < 5; i++) {
        if (!read_number(p, n[i])) return false;
        const char separator = i < 3 ? '.' : i == 3 ? '/' : '\0';
        if (separator != '\0') {
            if (*p != separator) return false;
            p++;
        }
    }
    // The outputs are written only past this check, so a false return leaves both untouched.
    if (n[4] < 0 || n[4] > 32) return false;
    // Plain unsigned arithmetic: a number above 255 carries into the next
    // higher byte.
    const uint32_t a = uint32_t(n[0]), b = uint32_t(n[1]), c = uint32_t(n[2]), d = uint32_t(n[3]);
    *out_prefix = a * 16777216u + b * 65536u + c * 256u + d;
    *out_length = int(n[4]);
    return true;
}

// The bound is tested before the byte is read, so a full 32-byte key needs no terminator.
int enc_cryptopan_key_length(const char *key) {
    int n = 0;
    while (n < ENC_CRYPTOPAN_KEY_BYTES && key[n] != '\0') n++;
    return n;
}

void enc_init(enc_type_t type, const char *key) {
    enc_type = type;
    switch (type) {
        case ENC_NONE:
            return;
        case ENC_PREFIX_SUBSTITUTION:
            init_prefix(key);
            return;
        case ENC_CRYPTOPAN:
            init_cryptopan(key);
            return;
    }
    fprintf(stderr, "enc_init: unknown encryption type %d\n", int(type));
    abort();
}

uint32_t enc_ip(uint32_t orig_addr) {
    switch (enc_type) {
        case ENC_NONE:
            return orig_addr;
        case ENC_PREFIX_SUBSTITUTION:
            return (prefix & netmask) | (orig_addr & ~netmask);
        case ENC_CRYPTOPAN:
            return cpp_anonymize(orig_addr);
    }
    fprintf(stderr, "enc_ip: unknown encryption type %d\n", int(enc_type));
    abort();
}

void enc_ip6(const uint8_t *orig_addr, uint8_t *out) {
    switch (enc_type) {
        case ENC_NONE:
            // memmove, since out may be the same buffer as orig_addr.
            memmove(out, orig_addr, PANON_IPV6_BYTES);
            return;
        case ENC_PREFIX_SUBSTITUTION:
            break;
        case ENC_CRYPTOPAN:
            cpp_anonymize6(orig_addr, out);
            return;
    }
    fprintf(stderr, "enc_ip6: no IPv6 mapping for encryption type %d\n", int(enc_type));
    abort();
}

// Crypto-PAn. Mask bit i of an address A is the top bit of the encryption of
// a block whose first i bits are those of A and whose other bits are those of
// the pad; the result is A XOR the 32 mask bits. Bits 0-19 depend only on the
// top 20 bits of A, which is what the prefix cache keeps.
//
// IPv6 addresses go through the same construction over 128 bits; there the
// split is at 64 bits, the usual length of a subnet's prefix.
//
// All the blocks one address needs are independent, so they go to the cipher
// in one call, which lets AES-NI work on several at once.
#include "panon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rijndael.h"

namespace {

constexpr int BITS = 32;
constexpr int PREFIX_BITS = 20;
constexpr size_t PREFIX_ENTRIES = size_t(1) << PREFIX_BITS;
constexpr uint32_t PREFIX_MASK = (uint32_t(1) << PREFIX_BITS) - 1;
// Marks a computed prefix entry, so that a prefix whose 20 mask bits are all
// zero is not taken for an empty one.
constexpr uint32_t PREFIX_KNOWN = uint32_t(1) << PREFIX_BITS;

// Results of whole addresses, direct-mapped by a hash of the address. A trace
// holds far fewer distinct addresses than packets, but its conversations
// interleave, so the two-entry cache alone rarely answers; this one saves
// the 12 block encryptions of an address seen before. Every entry holds a
// true pair: the empty ones hold address 0 and its result.
constexpr int RESULT_BITS = 16;
constexpr size_t RESULT_ENTRIES = size_t(1) << RESULT_BITS;
struct Result {
    uint32_t addr;
    uint32_t result;
};

bool initialised = false;
uint8_t m_pad[RIJNDAEL_BLOCK_BYTES];
uint32_t *enc_cache = nullptr;
Result *result_cache = nullptr;

struct CachedAddress {
    uint32_t addr = 0;
    uint32_t result = 0;
    bool valid = false;
};
CachedAddress fullcache[2];   // most recent first

// One block per mask bit, the pad already in place behind the first four
// bytes; only those four are written per address.
uint8_t blocks[BITS][RIJNDAEL_BLOCK_BYTES];
uint8_t encrypted[BITS][RIJNDAEL_BLOCK_BYTES];

[[noreturn]] void fail(const char *why) {
    fprintf(stderr, "panon: %s\n", why);
    exit(1);
}

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t get_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The top n bits set.
uint32_t top_bits(int n) {
    return n == 0 ? 0 : ~uint32_t(0) << (BITS - n);
}

// Mask bits first .. last-1 of addr, in their places of the 32-bit mask.
uint32_t mask_bits(uint32_t addr, int first, int last) {
    if (!initialised) fail("an address was anonymised before the key was set");
    const uint32_t pad = get_be32(m_pad);
    for (int i = first; i < last; i++) {
        const uint32_t keep = top_bits(i);
        put_be32(blocks[i], (addr & keep) | (pad & ~keep));
    }
    const int n = last - first;
    if (blockEncrypt(blocks[first], n * 8 * RIJNDAEL_BLOCK_BYTES, encrypted[first]) != n * 8 * RIJNDAEL_BLOCK_BYTES)
        fail("the cipher failed");
    uint32_t mask = 0;
    for (int i = first; i < last; i++) mask |= uint32_t(encrypted[i][0] >> 7) << (BITS - 1 - i);
    return mask;
}

// IPv6: the addresses as two 64-bit halves, the first address byte in the
// top 8 bits of hi.
struct Addr6 {
    uint64_t hi = 0, lo = 0;
    bool operator==(const Addr6 &) const = default;
};

constexpr int BITS6 = 128;
constexpr int HALF6 = 64;
uint8_t blocks6[BITS6][RIJNDAEL_BLOCK_BYTES];
uint8_t encrypted6[BITS6][RIJNDAEL_BLOCK_BYTES];

uint64_t be64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

void put_be64(uint8_t *p, uint64_t v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

Addr6 load6(const uint8_t *p) { return Addr6{be64(p), be64(p + 8)}; }

void store6(uint8_t *p, const Addr6 &a) {
    put_be64(p, a.hi);
    put_be64(p + 8, a.lo);
}

// Mask bits first .. last-1 of the address, in their places.
Addr6 mask_bits6(const uint8_t *addr, int first, int last) {
    if (!initialised) fail("an address was anonymised before the key was set");
    const Addr6 a = load6(addr), pad = load6(m_pad);
    for (int i = first; i < last; i++) {
        Addr6 block;
        if (i < HALF6) {
            const uint64_t keep = i == 0 ? 0 : ~uint64_t(0) << (HALF6 - i);
            block = Addr6{(a.hi & keep) | (pad.hi & ~keep), pad.lo};
        } else {
            const uint64_t keep = i == HALF6 ? 0 : ~uint64_t(0) << (BITS6 - i);
            block = Addr6{a.hi, (a.lo & keep) | (pad.lo & ~keep)};
        }
        store6(blocks6[i], block);
    }
    const int bits = (last - first) * 8 * RIJNDAEL_BLOCK_BYTES;
    if (blockEncrypt(blocks6[first], bits, encrypted6[first]) != bits) fail("the cipher failed");
    Addr6 mask;
    for (int i = first; i < last; i++) {
        const uint64_t bit = encrypted6[i][0] >> 7;
        if (i < HALF6) mask.hi |= bit << (HALF6 - 1 - i);
        else mask.lo |= bit << (BITS6 - 1 - i);
    }
    return mask;
}

// The IPv6 caches, made on the first IPv6 address: the mask bits 0-63 of
// known /64 prefixes, and the results of whole addresses, both direct-mapped
// by a hash. A lookup in a table this size is a wait for memory, so a result
// is one cache line, and every entry holds a true pair: the empty ones hold
// :: and its result.
constexpr int PREFIX6_BITS = 16, RESULT6_BITS = 18;
struct Prefix6 {
    uint64_t prefix;
    uint64_t mask;
    bool valid;
};
struct alignas(32) Result6 {
    Addr6 addr;
    Addr6 result;
};
Prefix6 *prefix6_cache = nullptr;
Result6 *result6_cache = nullptr;

struct Cached6 {
    Addr6 addr, result;
    bool valid = false;
};
Cached6 fullcache6[2];   // most recent first

size_t hash64(uint64_t x, int bits) { return size_t((x * 0x9e3779b97f4a7c15ull) >> (64 - bits)); }

void remember6(const Addr6 &addr, const Addr6 &result) {
    fullcache6[1] = fullcache6[0];
    fullcache6[0] = Cached6{addr, result, true};
}

// Allocated only after a key was set.
void clear_results6() {
    static const uint8_t zero[PANON_IPV6_BYTES] = {};
    uint8_t out[PANON_IPV6_BYTES];
    pp_anonymize6(zero, out);
    const Result6 empty{Addr6{}, load6(out)};
    for (size_t i = 0; i < (size_t(1) << RESULT6_BITS); i++) result6_cache[i] = empty;
}

Result &result_slot(uint32_t addr) { return result_cache[(addr * 0x9e3779b1u) >> (BITS - RESULT_BITS)]; }

void remember(uint32_t addr, uint32_t result) {
    fullcache[1] = fullcache[0];
    fullcache[0] = CachedAddress{addr, result, true};
}

}  // namespace

void panon_init(const char *key) {
    const uint8_t *k = reinterpret_cast<const uint8_t *>(key);
    if (rijndael_init(RIJNDAEL_MODE_ECB, RIJNDAEL_DIR_ENCRYPT, k, RIJNDAEL_KEY_16BYTES, nullptr) != RIJNDAEL_SUCCESS)
        fail("cannot set up the cipher");
    if (blockEncrypt(k + 16, 8 * RIJNDAEL_BLOCK_BYTES, m_pad) != 8 * RIJNDAEL_BLOCK_BYTES)
        fail("the cipher failed");
    for (auto &block : blocks) memcpy(block, m_pad, sizeof block);
    initialised = true;
    panon_init_cache();
}

void panon_init_cache(void) {
    if (!enc_cache) {
        enc_cache = static_cast<uint32_t *>(calloc(PREFIX_ENTRIES, sizeof *enc_cache));
        if (!enc_cache) fail("no memory for the prefix cache");
    } else {
        memset(enc_cache, 0, PREFIX_ENTRIES * sizeof *enc_cache);
    }
    fullcache[0] = fullcache[1] = CachedAddress{};
    if (!result_cache) {
        result_cache = static_cast<Result *>(malloc(RESULT_ENTRIES * sizeof *result_cache));
        if (!result_cache) fail("no memory for the address cache");
    }
    // before the first key there is no result to hold: cpp_anonymize
    // refuses to run then
    const Result zero{0, initialised ? pp_anonymize(0) : 0};
    for (size_t i = 0; i < RESULT_ENTRIES; i++) result_cache[i] = zero;
    fullcache6[0] = fullcache6[1] = Cached6{};
    if (prefix6_cache)
        for (size_t i = 0; i < (size_t(1) << PREFIX6_BITS); i++) prefix6_cache[i].valid = false;
    if (result6_cache) clear_results6();
}

uint32_t cpp_anonymize(const uint32_t orig_addr) {
    if (fullcache[0].valid && fullcache[0].addr == orig_addr) return fullcache[0].result;
    if (fullcache[1].valid && fullcache[1].addr == orig_addr) {
        const CachedAddress hit = fullcache[1];
        fullcache[1] = fullcache[0];
        fullcache[0] = hit;
        return hit.result;
    }
    if (!initialised) fail("an address was anonymised before the key was set");
    Result &slot = result_slot(orig_addr);
    if (slot.addr == orig_addr) {
        remember(orig_addr, slot.result);
        return slot.result;
    }
    uint32_t &entry = enc_cache[orig_addr >> (BITS - PREFIX_BITS)];
    uint32_t mask;
    if (entry & PREFIX_KNOWN) {
        mask = (entry & PREFIX_MASK) << (BITS - PREFIX_BITS) | mask_bits(orig_addr, PREFIX_BITS, BITS);
    } else {
        mask = mask_bits(orig_addr, 0, BITS);
        entry = PREFIX_KNOWN | mask >> (BITS - PREFIX_BITS);
    }
    const uint32_t result = orig_addr ^ mask;
    slot = Result{orig_addr, result};
    remember(orig_addr, result);
    return result;
}

uint32_t pp_anonymize(const uint32_t orig_addr) {
    return orig_addr ^ mask_bits(orig_addr, 0, BITS);
}

uint32_t anonymize(const uint32_t orig_addr) {
    if (!initialised) fail("an address was anonymised before the key was set");
    uint8_t block[RIJNDAEL_BLOCK_BYTES], out[RIJNDAEL_BLOCK_BYTES];
    memcpy(block, m_pad, sizeof block);
    put_be32(block, orig_addr);
    if (blockEncrypt(block, 8 * RIJNDAEL_BLOCK_BYTES, out) != 8 * RIJNDAEL_BLOCK_BYTES) fail("the cipher failed");
    return get_be32(out);
}

void cpp_anonymize6(const uint8_t *orig_addr, uint8_t *out) {
    const Addr6 a = load6(orig_addr);
    if (fullcache6[0].valid && fullcache6[0].addr == a) return store6(out, fullcache6[0].result);
    if (fullcache6[1].valid && fullcache6[1].addr == a) {
        const Cached6 hit = fullcache6[1];
        fullcache6[1] = fullcache6[0];
        fullcache6[0] = hit;
        return store6(out, hit.result);
    }
    if (!initialised) fail("an address was anonymised before the key was set");
    if (!prefix6_cache) {
        prefix6_cache = static_cast<Prefix6 *>(calloc(size_t(1) << PREFIX6_BITS, sizeof *prefix6_cache));
        result6_cache = new (std::nothrow) Result6[size_t(1) << RESULT6_BITS];
        if (!prefix6_cache || !result6_cache) fail("no memory for the IPv6 caches");
        clear_results6();
    }
    Result6 &slot = result6_cache[hash64(a.hi ^ (a.lo * 0xc2b2ae3d27d4eb4full), RESULT6_BITS)];
    if (slot.addr == a) {
        remember6(a, slot.result);
        return store6(out, slot.result);
    }
    Prefix6 &entry = prefix6_cache[hash64(a.hi, PREFIX6_BITS)];
    Addr6 mask;
    if (entry.valid && entry.prefix == a.hi) {
        mask.hi = entry.mask;
        mask.lo = mask_bits6(orig_addr, HALF6, BITS6).lo;
    } else {
        mask = mask_bits6(orig_addr, 0, BITS6);
        entry = Prefix6{a.hi, mask.hi, true};
    }
    const Addr6 result{a.hi ^ mask.hi, a.lo ^ mask.lo};
    slot = Result6{a, result};
    remember6(a, result);
    store6(out, result);
}

void pp_anonymize6(const uint8_t *orig_addr, uint8_t *out) {
    const Addr6 a = load6(orig_addr);
    const Addr6 mask = mask_bits6(orig_addr, 0, BITS6);
    store6(out, Addr6{a.hi ^ mask.hi, a.lo ^ mask.lo});
}

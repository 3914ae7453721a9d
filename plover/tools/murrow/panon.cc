// Crypto-PAn. Mask bit i of an address A is the top bit of the encryption of
// a block whose first i bits are those of A and whose other bits are those of
// the pad; the result is A XOR the 32 mask bits. Bits 0-19 depend only on the
// top 20 bits of A, which is what the prefix cache keeps.
//
// All the blocks one address needs are independent, so they go to the cipher
// in one call, which lets AES-NI work on several at once.
#include "panon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

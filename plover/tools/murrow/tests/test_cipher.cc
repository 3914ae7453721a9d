// The address cipher against independent references: the published
// Crypto-PAn sample pairs, and a bit-by-bit reference written here from the
// scheme's definition over single-block AES. Then the caches, the
// prefix-preserving property and the front end's methods.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ipenc.h"
#include "packet_builder.h"
#include "panon.h"
#include "rijndael.h"

namespace {

using Key = std::vector<uint8_t>;

// Takes two digits at a time, so "69c4" gives the bytes 0x69 and 0xc4. A last digit without a
// partner is dropped, and text that is not hexadecimal makes std::stoul throw, which fails the
// test.
Key from_hex(const std::string &hex) {
    Key out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

uint32_t addr(const std::string &dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted.c_str(), &a), 1) << dotted;
    return ntohl(a.s_addr);
}

// The inverse of addr. Comparing addresses as text makes a failed expectation readable.
std::string dotted(uint32_t a) {
    in_addr in{htonl(a)};
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &in, buf, sizeof buf);
}

// One AES-128 block, one EVP call of its own: nothing shared with the
// module under test.
void aes_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    // The context is made and freed inside this one call, so no key or chaining state can pass
    // from one block to the next. The function returns void because the ASSERT_ macros need that.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_TRUE(ctx);
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr), 1);
    // Without padding one full block in is exactly one block out, so no closing EVP call is needed
    // and n must be 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &n, in, 16), 1);
    ASSERT_EQ(n, 16);
    EVP_CIPHER_CTX_free(ctx);
}

// Bits are numbered from the top of byte 0, as prefix lengths are. Bit 10 is in byte 1, shifted
// down by 7 - 2 = 5.
int bit_of(const uint8_t *bytes, int i) { return bytes[i / 8] >> (7 - i % 8) & 1; }
// Writes zeros as well as ones and leaves the other seven bits of the byte as they are. For i = 10
// the mask is 0x80 >> 2 = 0x20 in byte 1.
void set_bit(uint8_t *bytes, int i, int v) {
    if (v)
        bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    else
        bytes[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
}

// Crypto-PAn as its authors define it, one bit at a time: output bit i is
// input bit i XOR the first bit of AES(first i bits of the address, then the
// pad's remaining bits).
struct Reference {
    // The first half of the 32-byte key, used as the AES-128 key for every block here.
    uint8_t aes_key[16];
    // The second half of the key after one AES encryption under aes_key. It fills the block
    // positions that address bits do not take.
    uint8_t pad[16];

    // The key must hold at least 32 bytes, which is not checked here. aes_key has to be copied
    // first, because making the pad already encrypts with it.
    explicit Reference(const Key &key) {
        memcpy(aes_key, key.data(), 16);
        aes_block(aes_key, key.data() + 16, pad);
    }

    // One AES call for each of the 32 bits. Output bit i depends on input bits 0 to i alone, so
    // two addresses that first differ at bit n give results that first differ at bit n.
    uint32_t anonymise(uint32_t a) const {
        // Split from the most significant byte down, so that bit_of(orig, 0) is the first bit of
        // the address.
        uint8_t orig[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        uint8_t result[4] = {};
        for (int i = 0; i < 32; i++) {
            uint8_t block[16], out[16];
            // At i = 0 the block is the bare pad, so the first bit is flipped for all addresses or
            // for none. At i = 8 byte 0 comes from the address and the other 15 bytes from the
            // pad.
            for (int j = 0; j < 128; j++) set_bit(block, j, j < i ? bit_of(orig, j) : bit_of(pad, j));
            aes_block(aes_key, block, out);
            set_bit(result, i, bit_of(orig, i) ^ bit_of(out, 0));
        }
        return uint32_t(result[0]) << 24 | uint32_t(result[1]) << 16 | uint32_t(result[2]) << 8 | result[3];
    }

    // The same over 128 bits, for IPv6.
    std::vector<uint8_t> anonymise6(const std::vector<uint8_t> &orig) const {
        std::vector<uint8_t> result(16);
        for (int i = 0; i < 128; i++) {
            uint8_t block[16], out[16];
            // In the last round, i = 127, the block holds 127 address bits and one pad bit. The
            // last address bit never enters AES and is just XORed with the outcome.
            for (int j = 0; j < 128; j++) set_bit(block, j, j < i ? bit_of(orig.data(), j) : bit_of(pad, j));
            aes_block(aes_key, block, out);
            set_bit(result.data(), i, bit_of(orig.data(), i) ^ bit_of(out, 0));
        }
        return result;
    }

    // The reference for anonymize(): a single AES call over the four address bytes followed by the
    // pad's last 12 bytes, of which the first four output bytes are the result. Unlike anonymise,
    // this does not keep shared prefixes.
    uint32_t plain(uint32_t a) const {
        uint8_t block[16], out[16];
        memcpy(block, pad, 16);
        block[0] = uint8_t(a >> 24);
        block[1] = uint8_t(a >> 16);
        block[2] = uint8_t(a >> 8);
        block[3] = uint8_t(a);
        aes_block(aes_key, block, out);
        return uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
    }
};

// panon_init gets a bare pointer without a length, so the size is checked before the call. The key
// goes in as raw bytes and may contain zeros.
void init(const Key &key) {
    ASSERT_EQ(key.size(), 32u);
    panon_init(reinterpret_cast<const char *>(key.data()));
}

// Takes the generator by reference, so that calling it twice gives two different keys.
Key random_key(std::mt19937 &rng) {
    Key k(32);
    for (auto &b : k) b = uint8_t(rng());
    return k;
}

// The key and its (original, anonymised) address pairs, both in host byte order.
struct Sample {
    Key key;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

// The first line of the file is the key in hexadecimal, and the rest is pairs of dotted addresses
// separated by white space. A file that cannot be opened is reported here and leaves an empty key,
// which the caller's size check then refuses.
Sample published_sample() {
    Sample s;
    const std::string path = suite_testing::source_dir() + "/plover/tools/murrow/tests/data/cryptopan-sample.tsv";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::string line;
    std::getline(in, line);
    s.key = from_hex(line);
    std::string a, b;
    while (in >> a >> b) s.pairs.emplace_back(addr(a), addr(b));
    return s;
}

int common_prefix(uint32_t a, uint32_t b) {
    const uint32_t x = a ^ b;
    // __builtin_clz is undefined for 0, so equal addresses are answered first. With x = 0x80 there
    // are 24 leading zeros, a shared /24.
    return x == 0 ? 32 : __builtin_clz(x);
}

using Addr6 = std::vector<uint8_t>;

// The bytes stay in network order, as the IPv6 functions take them, with no swap like the one in
// addr.
Addr6 addr6(const std::string &text) {
    Addr6 a(16);
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), a.data()), 1) << text;
    return a;
}

std::string text6(const Addr6 &a) {
    char buf[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, a.data(), buf, sizeof buf);
}

Addr6 random6(std::mt19937 &rng) {
    Addr6 a(16);
    for (auto &b : a) b = uint8_t(rng());
    return a;
}

// Returns the result by value, so that it can be compared in one expression. Input and output are
// separate buffers here; working in place is tested on its own.
Addr6 pp6(const Addr6 &a) {
    Addr6 out(16);
    pp_anonymize6(a.data(), out.data());
    return out;
}

Addr6 cpp6(const Addr6 &a) {
    Addr6 out(16);
    cpp_anonymize6(a.data(), out.data());
    return out;
}

int common_prefix6(const Addr6 &a, const Addr6 &b) {
    for (int i = 0; i < 128; i++)
        if (bit_of(a.data(), i) != bit_of(b.data(), i)) return i;
    return 128;
}

}  // namespace

TEST(Rijndael, MatchesTheFipsVectorOneBlockOrMany) {
    // FIPS-197 appendix C.1
    const Key key = from_hex("000102030405060708090a0b0c0d0e0f");
    const Key plain = from_hex("00112233445566778899aabbccddeeff");
    const Key cipher = from_hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    // The context is shared by the whole process, so this replaces whatever key an earlier test
    // left in it.
    ASSERT_EQ(rijndael_init(RIJNDAEL_MODE_ECB, RIJNDAEL_DIR_ENCRYPT, key.data(), RIJNDAEL_KEY_16BYTES, nullptr),
              RIJNDAEL_SUCCESS);
    uint8_t out[16];
    ASSERT_EQ(blockEncrypt(plain.data(), 128, out), 128);
    EXPECT_EQ(Key(out, out + 16), cipher);

    // many blocks in one call: each as if alone, in place too
    std::vector<uint8_t> many;
    for (int i = 0; i < 5; i++) many.insert(many.end(), plain.begin(), plain.end());
    // Lengths are in bits, 5 * 128 = 640 for 80 bytes, and the return value counts bits too. Equal
    // plain blocks must give equal cipher blocks, as ECB does not chain them.
    ASSERT_EQ(blockEncrypt(many.data(), 5 * 128, many.data()), 5 * 128);
    for (int i = 0; i < 5; i++) EXPECT_EQ(Key(many.begin() + 16 * i, many.begin() + 16 * (i + 1)), cipher) << i;

    EXPECT_EQ(blockEncrypt(plain.data(), 100, out), RIJNDAEL_BAD_LENGTH);
    // A refused mode also drops the key set above: the next blockEncrypt must report a context
    // that is not initialised instead of using the old key.
    EXPECT_EQ(rijndael_init(RIJNDAEL_MODE_CBC, RIJNDAEL_DIR_ENCRYPT, key.data(), 16, nullptr),
              RIJNDAEL_UNSUPPORTED_MODE);
    EXPECT_EQ(blockEncrypt(plain.data(), 128, out), RIJNDAEL_NOT_INITIALIZED);
    EXPECT_EQ(rijndael_init(RIJNDAEL_MODE_ECB, RIJNDAEL_DIR_ENCRYPT, key.data(), 15, nullptr), RIJNDAEL_BAD_KEY);
}

TEST(Panon, PublishedSamplePairs) {
    const Sample s = published_sample();
    ASSERT_EQ(s.key.size(), 32u);
    // Reading stops quietly at the first malformed pair, so the exact count shows that the whole
    // file was used.
    ASSERT_EQ(s.pairs.size(), 70u);
    init(s.key);
    for (auto [orig, anon] : s.pairs) {
        EXPECT_EQ(dotted(pp_anonymize(orig)), dotted(anon)) << dotted(orig);
        EXPECT_EQ(dotted(cpp_anonymize(orig)), dotted(anon)) << dotted(orig);
    }
    // again from empty caches, backwards, each address twice in a row
    panon_init_cache();
    for (auto it = s.pairs.rbegin(); it != s.pairs.rend(); ++it) {
        // The second call asks for the address just answered, so a remembered result has to equal
        // the one worked out before it.
        EXPECT_EQ(cpp_anonymize(it->first), it->second) << dotted(it->first);
        EXPECT_EQ(cpp_anonymize(it->first), it->second) << dotted(it->first);
    }
    // the front end with the key as its text (the sample key has no zero byte)
    const std::string text(s.key.begin(), s.key.end());
    // enc_init takes the key as C text, which ends at a zero byte. With such a byte inside, the
    // front end would use a shorter key than the one the pairs belong to.
    ASSERT_EQ(text.find('\0'), std::string::npos);
    enc_init(ENC_CRYPTOPAN, text.c_str());
    for (auto [orig, anon] : s.pairs) EXPECT_EQ(enc_ip(orig), anon) << dotted(orig);
}

TEST(Panon, AgreesWithTheBitByBitReferenceUnderSeveralKeys) {
    // A fixed seed makes std::mt19937 give the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 rng(20240611);
    for (int k = 0; k < 4; k++) {
        const Key key = random_key(rng);
        const Reference ref(key);
        init(key);
        // random addresses, neighbours sharing /20 prefixes, and the extremes
        std::vector<uint32_t> addrs = {0, 0xffffffff, 0x80000000, 0x7fffffff, 0x0a000001, 0xc0a80101};
        for (int i = 0; i < 150; i++) {
            const uint32_t a = rng();
            addrs.push_back(a);
            // Differs from a in the last bit alone, so the two share a 31-bit prefix.
            addrs.push_back(a ^ 1);
            addrs.push_back((a & 0xfffff000) | (rng() & 0xfff));
        }
        // 6 + 3 * 150 = 456 addresses for each key. The uncached, the cached and the plain
        // function are each held against the reference, and the first mismatch ends the test.
        for (uint32_t a : addrs) {
            const uint32_t want = ref.anonymise(a);
            ASSERT_EQ(pp_anonymize(a), want) << "key " << k << " " << dotted(a);
            ASSERT_EQ(cpp_anonymize(a), want) << "key " << k << " " << dotted(a);
            ASSERT_EQ(anonymize(a), ref.plain(a)) << "key " << k << " " << dotted(a);
        }
    }
}

TEST(Panon, PreservesExactlyTheSharedPrefix) {
    std::mt19937 rng(7);
    init(random_key(rng));
    for (int n = 0; n <= 32; n++) {
        for (int trial = 0; trial < 40; trial++) {
            // For n = 24 the flipped bit is 1 << 7 = 0x80 and the mask 0x7f scrambles the seven
            // bits below it. n = 32 is set apart because its shift count would be -1.
            const uint32_t a = rng();
            // b shares exactly the first n bits of a
            const uint32_t b = n == 32 ? a : (a ^ (uint32_t(1) << (31 - n))) ^ (rng() & ((uint32_t(1) << (31 - n)) - 1));
            ASSERT_EQ(common_prefix(a, b), n);
            EXPECT_EQ(common_prefix(cpp_anonymize(a), cpp_anonymize(b)), n) << dotted(a) << " " << dotted(b);
        }
    }
    // the Part's own example: a first difference at the 25th bit stays there
    const uint32_t a = addr("192.0.2.1"), b = a ^ 0x80;
    EXPECT_EQ(common_prefix(pp_anonymize(a), pp_anonymize(b)), 24);
}

TEST(Panon, CachesNeverChangeAnAnswer) {
    std::mt19937 rng(99);
    const Key key1 = random_key(rng), key2 = random_key(rng);
    init(key1);
    // A and B differ in their last three bits only, C already in its first bit. This gives close
    // neighbours as well as an unrelated address.
    const uint32_t A = addr("10.1.2.3"), B = addr("10.1.2.4"), C = addr("172.16.9.9");
    // The expected values come from pp_anonymize, before the cached function is first asked under
    // this key.
    const uint32_t want_a = pp_anonymize(A), want_b = pp_anonymize(B), want_c = pp_anonymize(C);
    const uint32_t seq[] = {A, B, A, B, C, A, A, C, B, A};
    for (uint32_t x : seq) EXPECT_EQ(cpp_anonymize(x), x == A ? want_a : x == B ? want_b : want_c) << dotted(x);

    // rekeying forgets both caches: the recent A and its /20 prefix
    init(key2);
    // The reference, which holds no state of the module, gives the answer under the new key. The
    // inequality that follows would catch a result left over from key1.
    EXPECT_EQ(cpp_anonymize(A), Reference(key2).anonymise(A));
    EXPECT_NE(cpp_anonymize(A), want_a);
    EXPECT_EQ(cpp_anonymize(B), pp_anonymize(B));

    // clearing the caches alone keeps the key
    const uint32_t under_key2 = cpp_anonymize(C);
    panon_init_cache();
    EXPECT_EQ(cpp_anonymize(C), under_key2);
}

TEST(Panon, ManyAddressesThroughEveryCache) {
    // more distinct addresses than any cache holds, sharing prefixes, with
    // repeats near and far: every answer is the uncached one
    std::mt19937 rng(31337);
    init(random_key(rng));
    std::vector<uint32_t> pool;
    for (int i = 0; i < 120000; i++) pool.push_back(i % 3 ? rng() : (0x0a000000 | (rng() & 0xffffff)));
    pool.push_back(0);
    pool.push_back(0xffffffff);
    std::vector<uint32_t> want(pool.size());
    for (size_t i = 0; i < pool.size(); i++) want[i] = pp_anonymize(pool[i]);
    std::vector<size_t> recent = {0, 1, 2, 3};
    for (int n = 0; n < 300000; n++) {
        // About three draws in ten take one of the last four indices again, the others any index
        // of the pool. recent works as a ring of four, overwritten at n % 4.
        const size_t i = rng() % 10 < 3 ? recent[rng() % 4] : rng() % pool.size();
        recent[n % 4] = i;
        ASSERT_EQ(cpp_anonymize(pool[i]), want[i]) << dotted(pool[i]) << " at step " << n;
    }
}

TEST(Ipenc, PrefixSubstitution) {
    struct Case {
        const char *prefix;
        const char *in;
        const char *out;
    } cases[] = {
        {"10.0.0.0/8", "192.168.1.7", "10.168.1.7"},
        {"10.1.2.3/32", "192.168.1.7", "10.1.2.3"},
        {"10.1.2.3/32", "8.8.8.8", "10.1.2.3"},
        {"10.1.2.3/0", "192.168.1.7", "192.168.1.7"},
        {"010.0.0.0/8", "192.168.1.7", "8.168.1.7"},         // octal
        {"0x0a.0.0.0/8", "192.168.1.7", "10.168.1.7"},       // hexadecimal
        {"10.0.256.0/16", "192.168.1.7", "10.1.1.7"},        // 256 carries into the second byte
        {"10.0.0.0/012", "192.168.1.7", "10.40.1.7"},        // an octal length: 10
        {"255.255.255.256/32", "1.2.3.4", "0.0.0.0"},        // carries out of the top, modulo 2^32
        {"172.16.0.0/12", "192.168.1.7", "172.24.1.7"},
    };
    for (const Case &c : cases) {
        enc_init(ENC_PREFIX_SUBSTITUTION, c.prefix);
        EXPECT_EQ(dotted(enc_ip(addr(c.in))), c.out) << c.prefix << " " << c.in;
    }
}

TEST(Ipenc, PrefixTextsThatAreRefused) {
    const char *bad[] = {"10.0.0/8", "10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "",
                         "a.b.c.d/8", "10.0.0.0 /8", "10..0.0/8", "4294967296.0.0.0/8", "10.0.0.0/99999999999999999999"};
    for (const char *text : bad) {
        uint32_t p = 0;
        int len = 0;
        // The parser itself reports bad text by returning false; it is enc_init, below, that ends
        // the program.
        EXPECT_FALSE(enc_parse_prefix(text, &p, &len)) << "'" << text << "'";
    }
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
    // The pattern is matched against the child's standard error.
    EXPECT_EXIT(enc_init(ENC_PREFIX_SUBSTITUTION, "10.0.0.0/33"), testing::ExitedWithCode(1), "^murrow: invalid prefix");
    EXPECT_EXIT(enc_init(ENC_PREFIX_SUBSTITUTION, "10.0.0/8"), testing::ExitedWithCode(1), "^murrow: invalid prefix");
}

TEST(Ipenc, NoneLeavesAddressesAlone) {
    enc_init(ENC_NONE, nullptr);
    for (uint32_t a : {0u, 1u, 0x0a000001u, 0xffffffffu}) EXPECT_EQ(enc_ip(a), a);
}

TEST(Ipenc, CryptopanKeyTextEndsAtItsFirstZeroByteAndIsPadded) {
    const std::string k32 = "0123456789abcdef0123456789abcdef";
    const uint32_t probe = addr("192.0.2.77");

    testing::internal::CaptureStderr();
    enc_init(ENC_CRYPTOPAN, k32.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const uint32_t full = enc_ip(probe);
    // The same 32 bytes given straight to panon_init must lead to the same address, so the front
    // end passes a key of full length on unchanged.
    Key raw(k32.begin(), k32.end());
    init(raw);
    EXPECT_EQ(pp_anonymize(probe), full);

    // only the first 32 bytes count
    enc_init(ENC_CRYPTOPAN, (k32 + "and more").c_str());
    EXPECT_EQ(enc_ip(probe), full);

    // a short key is padded with zero bytes, and the user is told, without
    // the key itself
    testing::internal::CaptureStderr();
    enc_init(ENC_CRYPTOPAN, "s3cr3t");
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("only 6 of its 32 bytes"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("s3cr3t"), std::string::npos) << warning;
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1);
    const uint32_t short_key = enc_ip(probe);
    // Builds by hand the key that the front end should have made: six characters, then 26 zero
    // bytes.
    Key padded(32, 0);
    memcpy(padded.data(), "s3cr3t", 6);
    init(padded);
    EXPECT_EQ(pp_anonymize(probe), short_key);
}

TEST(Panon6, AgreesWithTheBitByBitReferenceUnderSeveralKeys) {
    std::mt19937 rng(612);
    for (int k = 0; k < 3; k++) {
        const Key key = random_key(rng);
        const Reference ref(key);
        init(key);
        // random addresses, neighbours in one /64 and one /127, and the extremes
        std::vector<Addr6> addrs = {addr6("::"), addr6("::1"), addr6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                                    addr6("8000::"), addr6("2001:db8::1"), addr6("fe80::1"), addr6("::ffff:10.0.0.1")};
        // Three addresses a round, 43 in all with the seven fixed ones. The number is small
        // because the reference makes 128 AES calls for each.
        for (int i = 0; i < 12; i++) {
            Addr6 a = random6(rng);
            addrs.push_back(a);
            a[15] ^= 1;
            addrs.push_back(a);
            // New random lower eight bytes keep the first 64 bits, so this address is in the same
            // /64 as the two before it.
            for (int j = 8; j < 16; j++) a[j] = uint8_t(rng());
            addrs.push_back(a);
        }
        for (const Addr6 &a : addrs) {
            const Addr6 want = ref.anonymise6(a);
            ASSERT_EQ(text6(pp6(a)), text6(want)) << "key " << k << " " << text6(a);
            ASSERT_EQ(text6(cpp6(a)), text6(want)) << "key " << k << " " << text6(a);
        }
        // in place
        Addr6 a = addrs[4];
        // Input and output are one buffer here, so a result written before the input is fully read
        // would show up as a wrong address.
        cpp_anonymize6(a.data(), a.data());
        EXPECT_EQ(a, ref.anonymise6(addrs[4]));
    }
}

TEST(Panon6, PreservesExactlyTheSharedPrefix) {
    std::mt19937 rng(128);
    init(random_key(rng));
    for (int n = 0; n <= 128; n++) {
        for (int trial = 0; trial < 8; trial++) {
            const Addr6 a = random6(rng);
            // b shares exactly the first n bits of a
            Addr6 b = a;
            if (n < 128) {
                // Flipping bit n fixes where the two first differ, and the random bits after it
                // may agree or not. For n = 128 b stays equal to a.
                set_bit(b.data(), n, !bit_of(a.data(), n));
                for (int j = n + 1; j < 128; j++) set_bit(b.data(), j, int(rng() & 1));
            }
            ASSERT_EQ(common_prefix6(a, b), n);
            EXPECT_EQ(common_prefix6(cpp6(a), cpp6(b)), n) << text6(a) << " " << text6(b);
        }
    }
}

TEST(Panon6, CachesNeverChangeAnAnswerNorTheIpv4Ones) {
    std::mt19937 rng(64);
    const Key key1 = random_key(rng), key2 = random_key(rng);
    init(key1);
    const uint32_t v4 = addr("10.1.2.3"), v4_want = pp_anonymize(v4);
    // A and B lie in one /64, while C shares only the first 32 bits with them.
    const Addr6 A = addr6("2001:db8:1:2::3"), B = addr6("2001:db8:1:2::4"), C = addr6("2001:db8:ffff::9");
    const Addr6 want_a = pp6(A), want_b = pp6(B), want_c = pp6(C);
    EXPECT_EQ(cpp_anonymize(v4), v4_want);
    // Going through pointers lets the expected value be chosen by identity. The IPv4 lookup after
    // each step shows that IPv6 lookups do not disturb the IPv4 answers.
    for (const Addr6 *x : {&A, &B, &A, &B, &C, &A, &A, &C, &B, &A}) {
        EXPECT_EQ(cpp6(*x), x == &A ? want_a : x == &B ? want_b : want_c) << text6(*x);
        EXPECT_EQ(cpp_anonymize(v4), v4_want);
    }

    // rekeying forgets the IPv6 caches too
    init(key2);
    EXPECT_EQ(cpp6(A), Reference(key2).anonymise6(A));
    EXPECT_NE(cpp6(A), want_a);
    EXPECT_EQ(cpp6(B), pp6(B));

    // more distinct addresses than the caches hold, few /64 prefixes among
    // many, repeats near and far
    std::vector<Addr6> pool;
    for (int i = 0; i < 70000; i++) {
        Addr6 a = random6(rng);
        // Two addresses in three fall into five /64 networks, 2001:db8:0:0 to 2001:db8:0:4, with
        // random lower halves; the others are random throughout.
        if (i % 3) {
            a = addr6("2001:db8::");
            a[7] = uint8_t(i % 5);
            for (int j = 8; j < 16; j++) a[j] = uint8_t(rng());
        }
        pool.push_back(a);
    }
    std::vector<Addr6> want;
    for (const Addr6 &a : pool) want.push_back(pp6(a));
    std::vector<size_t> recent = {0, 1, 2, 3};
    for (int n = 0; n < 150000; n++) {
        const size_t i = rng() % 10 < 3 ? recent[rng() % 4] : rng() % pool.size();
        recent[n % 4] = i;
        ASSERT_EQ(cpp6(pool[i]), want[i]) << text6(pool[i]) << " at step " << n;
    }
}

TEST(Ipenc, Ipv6UnderNoneAndCryptopan) {
    const Addr6 a = addr6("2001:db8::42");
    Addr6 out(16);
    enc_init(ENC_NONE, nullptr);
    enc_ip6(a.data(), out.data());
    EXPECT_EQ(out, a);
    // The text is exactly 32 characters long, so key + 32 below takes all of it and leaves out the
    // terminating zero.
    const char key[] = "the front end's 32-byte key text";
    enc_init(ENC_CRYPTOPAN, key);
    enc_ip6(a.data(), out.data());
    EXPECT_EQ(out, Reference(Key(key, key + 32)).anonymise6(a));
}

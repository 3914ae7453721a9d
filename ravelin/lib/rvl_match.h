// The vocabulary protocol modules state their rules in, and the tests many of
// them share.
//
// A payload word holds the first four payload bytes of one direction exactly
// as they lay on the wire (byte k of the payload is byte k of the word's
// storage), zero beyond a shorter payload. Every pattern here is stated the
// same way, as text or bytes in wire order: starts_with(d, 0, "GET "),
// bytes(d, 1, 0x16, 0x03, ANY, ANY). No rule compares a word with a host-order
// integer written by hand, so the rules read the same on every host.
#ifndef RVL_MATCH_H
#define RVL_MATCH_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "ravelin.h"

namespace ravelin {

// A byte a pattern leaves open. It is no byte value, of a char or of an
// unsigned one, so 0xff and '\xff' both ask for the byte ff.
inline constexpr int ANY = 0x100;

// Four payload bytes in wire order, each required or left open.
class Pattern {
public:
    // A text or byte literal of at most four bytes: exactly those bytes, then
    // zero bytes up to four. "PI" is 50 49 00 00 and "" four zero bytes;
    // zero bytes inside a literal belong to it ("\0\0\0\x0d" is 00 00 00 0d).
    // The size comes from the literal's type (its last element is the
    // terminator), so nothing is measured with strlen or read past it.
    template <std::size_t N>
    constexpr Pattern(const char (&literal)[N]) noexcept : mask_(0xffffffffu) {
        static_assert(N >= 1 && N <= 5, "a payload pattern has at most four bytes");
        std::array<uint8_t, 4> b{};
        for (std::size_t k = 0; k + 1 < N; k++) b[k] = static_cast<uint8_t>(literal[k]);
        value_ = std::bit_cast<uint32_t>(b);
    }

    // Four bytes in wire order; ANY leaves a byte open, any other value is
    // the byte it holds (its low eight bits).
    static constexpr Pattern of(int b0, int b1, int b2, int b3) noexcept {
        const int in[4] = {b0, b1, b2, b3};
        std::array<uint8_t, 4> v{}, m{};
        for (int k = 0; k < 4; k++) {
            if (in[k] == ANY) continue;
            v[k] = static_cast<uint8_t>(in[k]);
            m[k] = 0xff;
        }
        return Pattern(std::bit_cast<uint32_t>(v), std::bit_cast<uint32_t>(m));
    }

    // The first n (at most four) of the given bytes, zero-completed.
    static constexpr Pattern from_bytes(const uint8_t *p, std::size_t n) noexcept {
        std::array<uint8_t, 4> v{};
        for (std::size_t k = 0; k < n && k < 4; k++) v[k] = p[k];
        return Pattern(std::bit_cast<uint32_t>(v), 0xffffffffu);
    }

    constexpr bool matches(uint32_t word) const noexcept { return (word & mask_) == value_; }
    // The required bytes as they lie in a payload word, and which are required.
    constexpr uint32_t value() const noexcept { return value_; }
    constexpr uint32_t mask() const noexcept { return mask_; }

private:
    constexpr Pattern(uint32_t value, uint32_t mask) noexcept : value_(value), mask_(mask) {}
    uint32_t value_ = 0;
    uint32_t mask_ = 0;
};

// ---- reading a payload word ----

// Wire byte k (0 to 3) of a payload word.
constexpr uint8_t byte_of(uint32_t word, int k) noexcept {
    return std::bit_cast<std::array<uint8_t, 4>>(word)[k];
}
// Wire bytes k and k+1 read as a big-endian (network order) number.
constexpr uint16_t be16_of(uint32_t word, int k) noexcept {
    return static_cast<uint16_t>(byte_of(word, k) << 8 | byte_of(word, k + 1));
}
// Wire bytes k and k+1 read as a little-endian number.
constexpr uint16_t le16_of(uint32_t word, int k) noexcept {
    return static_cast<uint16_t>(byte_of(word, k + 1) << 8 | byte_of(word, k));
}
// All four wire bytes read as a big-endian number.
constexpr uint32_t be32_of(uint32_t word) noexcept {
    return static_cast<uint32_t>(be16_of(word, 0)) << 16 | be16_of(word, 2);
}

// The four bytes of a payload word equal the pattern.
constexpr bool word_is(uint32_t word, Pattern p) noexcept { return p.matches(word); }
constexpr bool word_bytes(uint32_t word, int b0, int b1, int b2, int b3) noexcept {
    return Pattern::of(b0, b1, b2, b3).matches(word);
}

// ---- reading the record ----

// Direction dir's four stored bytes equal the pattern (a short pattern's
// zero bytes included, so "H" asks for 48 00 00 00).
inline bool starts_with(const rvl_data_t *d, int dir, Pattern p) noexcept {
    return p.matches(d->payload[dir]);
}
inline bool bytes(const rvl_data_t *d, int dir, int b0, int b1, int b2, int b3) noexcept {
    return Pattern::of(b0, b1, b2, b3).matches(d->payload[dir]);
}
// Direction dir carried no payload.
inline bool silent(const rvl_data_t *d, int dir) noexcept { return d->payload_len[dir] == 0; }
inline bool either_silent(const rvl_data_t *d) noexcept { return silent(d, 0) || silent(d, 1); }
inline bool both_carry(const rvl_data_t *d) noexcept { return !silent(d, 0) && !silent(d, 1); }
// The server or the client port is port.
inline bool port_is(const rvl_data_t *d, uint16_t port) noexcept {
    return d->server_port == port || d->client_port == port;
}

// Either direction's first stored byte is b (a silent direction's is 00).
inline bool leads_with(const rvl_data_t *d, uint8_t b) noexcept {
    return byte_of(d->payload[0], 0) == b || byte_of(d->payload[1], 0) == b;
}
// Either direction's payload length is len.
inline bool length_is(const rvl_data_t *d, uint32_t len) noexcept {
    return d->payload_len[0] == len || d->payload_len[1] == len;
}

// A test of one direction: its four stored bytes and its length.
typedef bool (*DirectionTest)(uint32_t payload, uint32_t len);
// One direction passes a and the other b, in either assignment of directions.
inline bool one_each(const rvl_data_t *d, DirectionTest a, DirectionTest b) noexcept {
    return (a(d->payload[0], d->payload_len[0]) && b(d->payload[1], d->payload_len[1])) ||
           (a(d->payload[1], d->payload_len[1]) && b(d->payload[0], d->payload_len[0]));
}
// The two lengths are a and b, in either order.
inline bool lengths_are(const rvl_data_t *d, uint32_t a, uint32_t b) noexcept {
    return (d->payload_len[0] == a && d->payload_len[1] == b) || (d->payload_len[0] == b && d->payload_len[1] == a);
}
// One direction carried len bytes and the other nothing.
inline bool one_way_of(const rvl_data_t *d, uint32_t len) noexcept {
    if (silent(d, 0)) return d->payload_len[1] == len;
    return silent(d, 1) && d->payload_len[0] == len;
}

}  // namespace ravelin

// ---- shared matchers ----
// Pure functions of their arguments; they never look beyond the four stored
// bytes of a direction and the lengths.

// Either direction's four stored bytes equal the pattern. Lengths are not read.
inline bool match_str_either(const rvl_data_t *data, ravelin::Pattern string) noexcept {
    return string.matches(data->payload[0]) || string.matches(data->payload[1]);
}
// One direction begins with string1 and the other with string2, in either
// assignment of directions.
inline bool match_str_both(const rvl_data_t *data, ravelin::Pattern string1, ravelin::Pattern string2) noexcept {
    return (string1.matches(data->payload[0]) && string2.matches(data->payload[1])) ||
           (string1.matches(data->payload[1]) && string2.matches(data->payload[0]));
}
// Either direction matches a, b, c, d in wire order, ANY leaving a byte open
// as in bytes().
inline bool match_chars_either(const rvl_data_t *data, int a, int b, int c, int d) noexcept {
    return match_str_either(data, ravelin::Pattern::of(a, b, c, d));
}

// The four bytes, read big-endian, count the rest of a message of len bytes.
bool match_payload_length(uint32_t payload, uint32_t payload_len);
// Each direction is silent or begins with one of the flow's two IPv4
// addresses; false while the addresses are unknown.
bool match_ip_address_both(const rvl_data_t *data);

// Web.
bool match_http_request(uint32_t payload, uint32_t len);
bool valid_http_port(const rvl_data_t *data);
bool match_file_header(uint32_t payload);

// TLS and SSL, per direction, and the pairing of the two directions.
bool match_ssl3_handshake(uint32_t payload, uint32_t len);
bool match_tls_handshake(uint32_t payload, uint32_t len);
bool match_tls_content(uint32_t payload, uint32_t len);
bool match_tls_alert(uint32_t payload, uint32_t len);
bool match_tls_change(uint32_t payload, uint32_t len);
bool match_ssl2_handshake(uint32_t payload, uint32_t len);
bool match_ssl(const rvl_data_t *data);

// DNS headers.
bool dns_req(uint32_t payload);
bool dns_backscatter(uint32_t payload);
bool match_dns(const rvl_data_t *data);

// Other protocols' shared tests.
bool match_tds_request(uint32_t payload, uint32_t len);
bool match_tpkt(uint32_t payload, uint32_t len);
bool match_emule(const rvl_data_t *data);
bool match_kaspersky_ke(uint32_t payload, uint32_t len);
bool match_kaspersky_ks(uint32_t payload, uint32_t len);
bool match_kaspersky(const rvl_data_t *data);
bool match_qqlive_payload(uint32_t payload, uint32_t len);
bool match_youku_payload(uint32_t pload, uint32_t len);
bool match_8000_payload(uint32_t payload, uint32_t len);

// ---- services, databases and monitoring: wire-order reading ----

namespace ravelin {

// All four wire bytes read as a little-endian number (the first byte is the
// least significant), as some services state a length or a count.
constexpr uint32_t le32_of(uint32_t word) noexcept {
    return static_cast<uint32_t>(le16_of(word, 2)) << 16 | le16_of(word, 0);
}

}  // namespace ravelin

#endif

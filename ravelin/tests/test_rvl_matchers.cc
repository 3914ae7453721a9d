// The wire-order vocabulary and the shared matchers, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rvl_match.h"
#include "rvl_record.h"

using suite_testing::Rec;
using namespace ravelin;

namespace {

// A payload word holding the given wire bytes.
uint32_t word(std::vector<uint8_t> b) {
    // Missing bytes become zero and bytes past the fourth are dropped, so the copy below has
    // exactly four to read: {0x50, 0x49} turns into 50 49 00 00, and an empty list stands for a
    // silent direction.
    b.resize(4, 0);
    uint32_t w;
    // Copying instead of shifting keeps the first wire byte at the lowest address. The word's
    // numeric value then depends on the host's byte order, so the rows go through matchers and
    // readers and not through plain numbers.
    std::memcpy(&w, b.data(), 4);
    return w;
}

// ---- patterns ----

TEST(Patterns, LiteralsAreExactlyFourBytesZeroCompleted) {
    // A literal has to bring its length along: "\0\0\0\x0d" read as a C string would be the empty
    // pattern and miss the closing 0d.
    struct Row {
        const char *what;
        Pattern pattern;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"four letters", "GET ", {0x47, 0x45, 0x54, 0x20}},
        {"two letters", "PI", {0x50, 0x49, 0x00, 0x00}},
        {"one letter", "H", {0x48, 0x00, 0x00, 0x00}},
        {"empty", "", {0x00, 0x00, 0x00, 0x00}},
        {"zero bytes inside are kept", "\0\0\0\x0d", {0x00, 0x00, 0x00, 0x0d}},
        {"zero byte first", "\0\x01", {0x00, 0x01, 0x00, 0x00}},
        {"high bytes", "\x80\x03\x00\x01", {0x80, 0x03, 0x00, 0x01}},
    };
    for (const Row &r : rows) {
        EXPECT_TRUE(r.pattern.matches(word(r.bytes))) << r.what;
        // A full mask means that the zero completion is compared too, so even a two-letter literal
        // decides four bytes.
        EXPECT_EQ(r.pattern.mask(), 0xffffffffu) << r.what;
        // any single differing byte fails
        for (int k = 0; k < 4; k++) {
            std::vector<uint8_t> other = r.bytes;
            other[k] ^= 0x01;
            EXPECT_FALSE(r.pattern.matches(word(other))) << r.what << ", byte " << k;
        }
    }
    // "PI" does not match a payload that goes on after the two letters
    EXPECT_FALSE(Pattern("PI").matches(word({0x50, 0x49, 0x4e, 0x47})));
}

TEST(Patterns, OpenBytesAndWordReaders) {
    const Pattern p = Pattern::of(0x16, 0x03, ANY, ANY);
    EXPECT_TRUE(p.matches(word({0x16, 0x03, 0x00, 0x00})));
    EXPECT_TRUE(p.matches(word({0x16, 0x03, 0xff, 0x7f})));
    EXPECT_FALSE(p.matches(word({0x16, 0x04, 0x00, 0x00})));
    // a literal ff can be required
    EXPECT_FALSE(Pattern::of(0xff, ANY, ANY, ANY).matches(word({0xfe})));
    // ANY and 0xff have to stay distinct values. If ANY were ff, this pattern would be open in its
    // first byte and would accept the fe tried just before.
    EXPECT_TRUE(Pattern::of(0xff, ANY, ANY, ANY).matches(word({0xff})));
    const uint8_t raw[] = {0x01, 0x02};
    EXPECT_TRUE(Pattern::from_bytes(raw, 2).matches(word({0x01, 0x02})));

    const uint32_t w = word({0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(byte_of(w, 0), 0x12);
    EXPECT_EQ(byte_of(w, 3), 0x78);
    EXPECT_EQ(be16_of(w, 0), 0x1234);
    EXPECT_EQ(be16_of(w, 2), 0x5678);
    // The second argument is a byte offset: offset 1 takes 34 56 from the middle of the word, low
    // byte first, which gives 0x5634.
    EXPECT_EQ(le16_of(w, 1), 0x5634);
    EXPECT_EQ(be32_of(w), 0x12345678u);
}

// ---- record matchers ----

struct RecordCase {
    const char *what;
    std::function<bool(const rvl_data_t *)> test;
    // The builder converts to a plain record here. out() fills direction 0 and in() direction 1; a
    // direction not mentioned stays silent, with length 0 and a zero word.
    rvl_data_t rec;
    bool expected;
};

void run(const std::vector<RecordCase> &cases) {
    for (const RecordCase &c : cases) EXPECT_EQ(c.test(&c.rec), c.expected) << c.what;
}

TEST(Matchers, SimpleByteTests) {
    // A silent direction has a zero word, so four zero bytes match it. With GET alone, direction 1
    // is still zero and the answer is true; with HTTP opposite it, neither word is.
    auto either_zero = [](const rvl_data_t *d) { return match_str_either(d, "\0\0\0\0"); };
    auto either_pi = [](const rvl_data_t *d) { return match_str_either(d, "PI"); };
    auto both_get_http = [](const rvl_data_t *d) { return match_str_both(d, "GET ", "HTTP"); };
    // Asking for one text twice must not let a single direction count for both halves.
    auto both_http = [](const rvl_data_t *d) { return match_str_both(d, "HTTP", "HTTP"); };
    auto chars_tls = [](const rvl_data_t *d) { return match_chars_either(d, 0x16, 0x03, ravelin::ANY, ravelin::ANY); };
    // one wildcard throughout: 0xff, as an int or as a char, is the byte ff
    auto chars_ff = [](const rvl_data_t *d) { return match_chars_either(d, 0x16, 0x03, 0xff, '\xff'); };
    // Where char is signed, '\xff' arrives as -1 and 0xff as 255, and both have to end as the byte
    // ff. The pattern is then ff ff, an open byte, 00: ff ff 42 00 passes and ff fe 42 00 fails.
    // The 0 after the record is the direction tested.
    auto bytes_ff = [](const rvl_data_t *d) { return ravelin::bytes(d, 0, 0xff, '\xff', ravelin::ANY, 0x00); };
    run({
        {"zero pattern meets a silent direction", either_zero, Rec::tcp().out("GET "), true},
        {"zero pattern, both directions spoke", either_zero, Rec::tcp().out("GET ").in("HTTP"), false},
        {"short pattern meets a payload as short", either_pi, Rec::tcp().in("PI"), true},
        {"short pattern, longer payload", either_pi, Rec::tcp().in("PING"), false},
        {"both, in order", both_get_http, Rec::tcp().out("GET ").in("HTTP"), true},
        {"both, swapped", both_get_http, Rec::tcp().out("HTTP").in("GET "), true},
        {"both, one missing", both_get_http, Rec::tcp().out("GET "), false},
        {"same text twice wants both", both_http, Rec::tcp().out("HTTP"), false},
        {"same text twice, both there", both_http, Rec::tcp().out("HTTP").in("HTTP"), true},
        {"wildcards, zero tail", chars_tls, Rec::tcp().out({0x16, 0x03, 0x00, 0x00}), true},
        {"wildcards, any tail", chars_tls, Rec::tcp().in({0x16, 0x03, 0x7f, 0x01}), true},
        {"wildcards, wrong byte", chars_tls, Rec::tcp().out({0x16, 0x04, 0x00, 0x00}), false},
        {"ff bytes asked for and there", chars_ff, Rec::tcp().in({0x16, 0x03, 0xff, 0xff}), true},
        {"ff bytes asked for, other bytes there", chars_ff, Rec::tcp().out({0x16, 0x03, 0x42, 0x43}), false},
        {"ff in bytes(), int and char alike", bytes_ff, Rec::tcp().out({0xff, 0xff, 0x42, 0x00}), true},
        {"a char ff in bytes() is no wildcard", bytes_ff, Rec::tcp().out({0xff, 0xfe, 0x42, 0x00}), false},
    });
}

// The word is a big-endian count of the bytes after the four-byte prefix, so 00 00 00 05 goes with
// 5 + 4 = 9. In 32 bits ffffffff + 4 would come to 3, hence the row of that length. The last row
// is 65536; read in the other byte order it would be 256 and match 260.
TEST(Matchers, PayloadLength) {
    struct Row {
        std::vector<uint8_t> bytes;
        uint32_t len;
        bool expected;
    } rows[] = {
        {{0x00, 0x00, 0x00, 0x05}, 9, true},
        {{0x00, 0x00, 0x00, 0x00}, 4, false},   // nothing follows a bare prefix
        {{0x00, 0x00, 0x00, 0x01}, 5, true},
        {{0xff, 0xff, 0xff, 0xff}, 3, false},   // a short payload cannot wrap into a match
        {{0x00, 0x00, 0x01, 0x00}, 260, true},
        {{0x00, 0x01, 0x00, 0x00}, 260, false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(match_payload_length(word(r.bytes), r.len), r.expected) << r.len;
}

// The first four bytes of a direction may be either address of the flow, the sender's own or its
// peer's. A silent direction passes, even when both are silent, but an address sent in a record
// that has none of its own to compare does not.
TEST(Matchers, IpAddressBoth) {
    auto m = [](const rvl_data_t *d) { return match_ip_address_both(d); };
    run({
        {"unknown addresses", m, Rec::tcp().out({10, 0, 0, 1}), false},
        {"own address and silence", m, Rec::tcp().ips("10.0.0.1", "10.0.0.2").out({10, 0, 0, 1}, 20), true},
        {"each the other's address", m,
         Rec::tcp().ips("10.0.0.1", "10.0.0.2").out({10, 0, 0, 2}, 20).in({10, 0, 0, 1}, 20), true},
        {"a foreign address", m, Rec::tcp().ips("10.0.0.1", "10.0.0.2").out({10, 0, 0, 3}, 20), false},
        {"both silent", m, Rec::tcp().ips("10.0.0.1", "10.0.0.2"), true},
    });
}

// A payload shorter than four bytes passes when it is the start of GET and its length agrees: GE
// is accepted with length 2 and refused with 3. Length 0 passes too, so silence counts as a
// request. Letter case matters: auth is taken and AUTH is not.
TEST(Matchers, HttpRequest) {
    struct Row {
        const char *text;
        int64_t len;
        bool expected;
    } rows[] = {
        {"", 0, true},        {"GET ", 200, true},  {"G", 1, true},       {"GE", 2, true},
        {"GET", 3, true},     {"GE", 3, false},     {"G", 2, false},      {"GET", 4, false},
        {"POST", 90, true},   {"HEAD", 90, true},   {"PUT ", 90, true},   {"DELE", 90, true},
        {"auth", 90, true},   {"AUTH", 90, false},  {"REPO", 90, true},   {"LOCK", 90, true},
        {"UNLO", 90, true},   {"OPTI", 90, true},   {"PROP", 90, true},   {"MKCO", 90, true},
        {"POLL", 90, true},   {"SEAR", 90, true},   {"SOUR", 90, true},   {"get ", 90, false},
        {"CONN", 90, false},  {"HTTP", 90, false},
    };
    for (const Row &r : rows) {
        rvl_data_t d = Rec::tcp().out(std::string(r.text), r.len);
        EXPECT_EQ(match_http_request(d.payload[0], d.payload_len[0]), r.expected) << r.text << "/" << r.len;
    }
}

// Either port can qualify the flow. 80, 8080 and 8081 do so without both sides having spoken, 443
// asks for payload in both directions, and 8888 is refused even then.
TEST(Matchers, ValidHttpPort) {
    auto m = [](const rvl_data_t *d) { return valid_http_port(d); };
    run({
        {"80 as server", m, Rec::tcp(80).out("GET "), true},
        {"8080 as client", m, Rec::tcp(5000, 8080).out("GET "), true},
        {"8081", m, Rec::tcp(8081), true},
        {"443, one side spoke", m, Rec::tcp(443).out("GET "), false},
        {"443, both spoke", m, Rec::tcp(443).out("GET ").in("HTTP"), true},
        {"8888", m, Rec::tcp(8888).out("GET ").in("HTTP"), false},
    });
}

// Several headers stand beside a near miss, such as 4d 5a 90 00 and 4d 5a 90 01, so a signature
// shortened by a byte shows. The zero row keeps a silent direction from passing as a file.
TEST(Matchers, FileHeader) {
    struct Row {
        std::vector<uint8_t> bytes;
        bool expected;
    } rows[] = {
        {{0x4d, 0x5a, 0x90, 0x00}, true},  {{0x4d, 0x5a, 0x90, 0x01}, false}, {{0xff, 0xd8, 0xff, 0xe0}, true},
        {{0xff, 0xd9, 0xff, 0xe0}, false}, {{0x50, 0x4b, 0x03, 0x04}, true},  {{0x50, 0x4b, 0x05, 0x06}, false},
        {{0x1f, 0x8b, 0x08, 0x00}, true},  {{0x1f, 0x8b, 0x09, 0x00}, false}, {{0x3c, 0x63, 0x66, 0x7a}, true},
        {{0x3c, 0x43, 0x46, 0x00}, true},  {{0x00, 0x00, 0x01, 0xba}, true},  {{0x00, 0x00, 0x01, 0xbb}, false},
        {{0xfd, 0x37, 0x7a, 0x58}, true},  {{0x0a, 0x3c, 0x21, 0x44}, true},  {{0x3c, 0x21, 0x2d, 0x2d}, true},
        {{0x2e, 0x6c, 0x65, 0x66}, true},  {{0x89, 0x50, 0x4e, 0x47}, true},  {{0x00, 0x00, 0x00, 0x00}, false},
    };
    for (const Row &r : rows) EXPECT_EQ(match_file_header(word(r.bytes)), r.expected) << testing::PrintToString(r.bytes);
}

// The two directions are judged as a pair: a document start is refused against silence and taken
// against a handshake. A flow in which nobody has spoken is accepted, so a match alone does not
// prove that TLS bytes were seen.
TEST(Matchers, Ssl) {
    auto m = [](const rvl_data_t *d) { return match_ssl(d); };
    // A TLS record header is a type, two version bytes and a two-byte length. 02 is the high half
    // of that length, which fits the 517 used below: a body of 512, or 0x0200, plus five header
    // bytes.
    const std::vector<uint8_t> hello = {0x16, 0x03, 0x01, 0x02};
    // The minor version counts differently by record type: 00 is taken in an alert and refused in
    // a change cipher record, and 04 is refused in a handshake. A lone byte 16 passes with length
    // 1, while the same word with length 2 fails.
    run({
        {"handshake and silence", m, Rec::tcp().out(hello, 517), true},
        {"both silent", m, Rec::tcp(), true},
        {"handshake pair", m, Rec::tcp().out(hello, 517).in({0x16, 0x03, 0x03, 0x00}, 1400), true},
        {"SSL 3.0 handshake pair", m, Rec::tcp().out({0x16, 0x03, 0x00, 0x00}, 90).in({0x16, 0x03, 0x00, 0x01}, 900), true},
        {"lone handshake byte", m, Rec::tcp().out({0x16}).in(hello, 1400), true},
        {"handshake byte with more behind it", m, Rec::tcp().out({0x16}, 2).in(hello, 1400), false},
        {"TLS 1.3 minor 04 is not a handshake", m, Rec::tcp().out({0x16, 0x03, 0x04, 0x00}, 517), false},
        {"SSL 3.0 handshake against data", m, Rec::tcp().out({0x16, 0x03, 0x00}, 90).in({0x17, 0x03, 0x01}, 90), false},
        {"data against a handshake", m, Rec::tcp().out({0x17, 0x03, 0x03, 0x00}, 90).in(hello, 90), true},
        {"data against data", m, Rec::tcp().out({0x17, 0x03, 0x03, 0x00}, 90).in({0x17, 0x03, 0x01}, 90), true},
        {"data against silence", m, Rec::tcp().out({0x17, 0x03, 0x03, 0x00}, 90), true},
        {"alert with minor 00", m, Rec::tcp().out({0x15, 0x03, 0x00, 0x00}, 7).in({0x16, 0x03, 0x00}, 90), true},
        {"alert against data", m, Rec::tcp().out({0x15, 0x03, 0x01, 0x00}, 7).in({0x17, 0x03, 0x01}, 90), false},
        {"change cipher minor 00", m, Rec::tcp().out({0x14, 0x03, 0x00, 0x00}, 6).in(hello, 90), false},
        {"change cipher against a handshake", m, Rec::tcp().out({0x14, 0x03, 0x03, 0x00}, 6).in(hello, 90), true},
        {"document against silence", m, Rec::tcp().out("<!DOCTYPE html>"), false},
        {"document against the handshake byte", m, Rec::tcp().out("<!DOCTYPE html>").in({0x16}), true},
        {"document against a handshake", m, Rec::tcp().out("<!DOCTYPE html>").in(hello, 90), true},
        {"SSL 2 hello against a handshake", m, Rec::tcp().out({0x80, 0x2e, 0x01, 0x03}, 48).in(hello, 90), true},
        {"SSL 2 hello, 81", m, Rec::tcp().out({0x81, 0x2e, 0x01, 0x03}, 48), true},
        {"82 is no SSL 2 hello", m, Rec::tcp().out({0x82, 0x2e, 0x01, 0x03}, 48).in(hello, 90), false},
        {"plain text", m, Rec::tcp().out("GET ").in("HTTP"), false},
    });
}

// DNS header words: identifier, then the flags, big-endian.
std::vector<uint8_t> dns(uint16_t id, uint16_t flags) {
    return {uint8_t(id >> 8), uint8_t(id), uint8_t(flags >> 8), uint8_t(flags)};
}

// Two directions match on whatever port when identifiers and operation codes agree and one is a
// query, the other an answer (0x8000 set). 0x8980 carries operation code 1 against the 0 of
// 0x0100. A direction that spoke alone needs port 53 and more than the 12 bytes of a DNS header.
TEST(Matchers, Dns) {
    auto m = [](const rvl_data_t *d) { return match_dns(d); };
    // For a lone answer the flags decide: 8480, 8483 and 8000 pass, while 8180 fails, and so does
    // 8583, which is 8483 with recursion desired (0x0100) added.
    run({
        {"query and answer, any port", m, Rec::tcp(4000).out(dns(0x1234, 0x0100), 30).in(dns(0x1234, 0x8180), 46), true},
        {"answer first", m, Rec::tcp(4000).out(dns(7, 0x8180), 46).in(dns(7, 0x0000), 30), true},
        {"identifiers differ", m, Rec::tcp(53).out(dns(1, 0x0100), 30).in(dns(2, 0x8180), 46), false},
        {"operation codes differ", m, Rec::tcp(53).out(dns(1, 0x0100), 30).in(dns(1, 0x8980), 46), false},
        {"two queries", m, Rec::tcp(53).out(dns(1, 0x0100), 30).in(dns(1, 0x0100), 30), false},
        {"lone query on 53", m, Rec::udp(53).out(dns(9, 0x0100), 30), true},
        {"lone query, flag 0010 ignored", m, Rec::udp(53).out(dns(9, 0x0010), 30), true},
        {"lone query elsewhere", m, Rec::udp(5353).out(dns(9, 0x0100), 30), false},
        {"lone query of 12 bytes", m, Rec::udp(53).out(dns(9, 0x0100), 12), false},
        {"lone query of 13 bytes, direction 1", m, Rec::udp(53).in(dns(9, 0x0000), 13), true},
        {"lone unasked answer", m, Rec::udp(53).in(dns(9, 0x8480), 60), true},
        {"lone unasked name error", m, Rec::udp(53).in(dns(9, 0x8483), 60), true},
        {"lone unasked name error, recursion desired", m, Rec::udp(53).in(dns(9, 0x8583), 60), false},
        {"lone plain answer 8000", m, Rec::udp(53).in(dns(9, 0x8000), 60), true},
        {"lone non-authoritative answer", m, Rec::udp(53).in(dns(9, 0x8180), 60), false},
    });
}

TEST(Matchers, OtherProtocols) {
    // e3 passes against silence from either side, while c5 needs e3 opposite it. A length of 3 is
    // too short even though the four-byte word would fit.
    auto emule = [](const rvl_data_t *d) { return match_emule(d); };
    // PI needs a length of 2 on both sides. KE and KS may be longer, but the two sides must not
    // mix them.
    auto kasp = [](const rvl_data_t *d) { return match_kaspersky(d); };
    run({
        {"emule: c5 answering silence", emule, Rec::tcp().in({0xc5, 0x10, 0x00, 0x00}, 30), false},
        {"emule: e3 to silence", emule, Rec::tcp().out({0xe3, 0x10, 0x00, 0x00}, 30), true},
        {"emule: e3 to silence, short", emule, Rec::tcp().out({0xe3, 0x10, 0x00, 0x00}, 3), false},
        {"emule: e3 and c5", emule, Rec::tcp().out({0xe3, 1, 0, 0}, 30).in({0xc5, 1, 0, 0}, 30), true},
        {"emule: c5 and e3", emule, Rec::tcp().out({0xc5, 1, 0, 0}, 30).in({0xe3, 1, 0, 0}, 30), true},
        {"emule: c5 and c5", emule, Rec::tcp().out({0xc5, 1, 0, 0}, 30).in({0xc5, 1, 0, 0}, 30), false},
        {"emule: silence then e3", emule, Rec::tcp().in({0xe3, 1, 0, 0}, 30), true},
        {"emule: e3 with a non-zero b2", emule, Rec::tcp().out({0xe3, 1, 1, 0}, 30), false},
        {"kaspersky: PI both, lengths 2", kasp, Rec::tcp().out("PI").in("PI"), true},
        {"kaspersky: PI both, one of 3", kasp, Rec::tcp().out("PI").in("PI", 3), false},
        {"kaspersky: KE and silence", kasp, Rec::tcp().out("KE", 40), true},
        {"kaspersky: KS both", kasp, Rec::tcp().out("KS", 40).in("KS", 8), true},
        {"kaspersky: KE against KS", kasp, Rec::tcp().out("KE", 40).in("KS", 8), false},
        {"kaspersky: both silent", kasp, Rec::tcp(), true},
    });

    // These matchers see one direction's word and length, so the rows need no record and call them
    // through a plain function pointer.
    struct WordRow {
        const char *what;
        bool (*test)(uint32_t, uint32_t);
        std::vector<uint8_t> bytes;
        // The whole payload length, which several matchers compare with a field. qqlive reads
        // bytes 1 and 2 little-endian and adds 3: 11 00 is 17, giving 20, and 01 01 is 257, giving
        // 260. ff ff plus 3 is 65538, which cut to 16 bits would be the 2 that must fail. tds and
        // tpkt read bytes 2 and 3 big-endian as the total: 00 2f is 47.
        uint32_t len;
        bool expected;
    } rows[] = {
        {"qqlive: length matches", match_qqlive_payload, {0xfe, 0x11, 0x00, 0x00}, 20, true},
        {"qqlive: b3 differs from b2", match_qqlive_payload, {0xfe, 0x11, 0x00, 0x01}, 20, false},
        {"qqlive: silent", match_qqlive_payload, {}, 0, true},
        {"qqlive: 2 bytes cannot wrap", match_qqlive_payload, {0xfe, 0xff, 0xff, 0xff}, 2, false},
        {"qqlive: little-endian length", match_qqlive_payload, {0xfe, 0x01, 0x01, 0x01}, 260, true},
        {"tds: request of its length", match_tds_request, {0x12, 0x01, 0x00, 0x2f}, 47, true},
        {"tds: login type 10", match_tds_request, {0x10, 0x01, 0x00, 0x2f}, 47, true},
        {"tds: wrong length", match_tds_request, {0x12, 0x01, 0x00, 0x2f}, 48, false},
        {"tpkt: its length", match_tpkt, {0x03, 0x00, 0x00, 0x13}, 19, true},
        {"tpkt: wrong version", match_tpkt, {0x03, 0x01, 0x00, 0x13}, 19, false},
        {"youku: KU 00 03", match_youku_payload, {0x4b, 0x55, 0x00, 0x03}, 40, true},
        {"youku: KU 00 05", match_youku_payload, {0x4b, 0x55, 0x00, 0x05}, 40, false},
        {"8000: 3c 00 00 00", match_8000_payload, {0x3c, 0x00, 0x00, 0x00}, 40, true},
        {"8000: 3f 00 00 00", match_8000_payload, {0x3f, 0x00, 0x00, 0x00}, 40, false},
        {"8000: 3b 00 01 00", match_8000_payload, {0x3b, 0x00, 0x01, 0x00}, 40, false},
    };
    for (const WordRow &r : rows) EXPECT_EQ(r.test(word(r.bytes), r.len), r.expected) << r.what;
}

}  // namespace

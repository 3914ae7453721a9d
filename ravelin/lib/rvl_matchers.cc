// Tests that several protocol modules share, so that each applies them the
// same way. Every one is a pure function of the stored bytes and lengths.
#include "rvl_match.h"

using ravelin::ANY;
using ravelin::Pattern;
using ravelin::be16_of;
using ravelin::be32_of;
using ravelin::byte_of;
using ravelin::le16_of;
using ravelin::word_bytes;
using ravelin::word_is;

bool match_payload_length(uint32_t payload, uint32_t payload_len) {
    // a length prefix counts the bytes that follow its own four
    return payload_len > 4 && be32_of(payload) == payload_len - 4;
}

bool match_ip_address_both(const rvl_data_t *data) {
    if (data->ips[0] == 0) return false;
    for (int d = 0; d < 2; d++) {
        if (data->payload_len[d] == 0) continue;
        // both words hold network-order bytes as they lay in memory
        if (data->payload[d] != data->ips[0] && data->payload[d] != data->ips[1]) return false;
    }
    return true;
}

// ---- web ----

bool match_http_request(uint32_t payload, uint32_t len) {
    // a silent direction is an acceptable partner for an HTTP request
    if (len == 0) return true;
    if (word_is(payload, "GET ")) return true;
    // the first segment may carry only the start of the method
    if (len == 1 && word_is(payload, "G")) return true;
    if (len == 2 && word_is(payload, "GE")) return true;
    if (len == 3 && word_is(payload, "GET")) return true;
    // the other methods, sorted by their first letter so that most payloads
    // are turned away by one comparison
    switch (byte_of(payload, 0)) {
    case 'P':
        return word_is(payload, "POST") || word_is(payload, "PUT ") || word_is(payload, "PROP") ||
               word_is(payload, "POLL");
    case 'H': return word_is(payload, "HEAD");
    case 'D': return word_is(payload, "DELE");
    case 'a': return word_is(payload, "auth");
    case 'R': return word_is(payload, "REPO");
    case 'L': return word_is(payload, "LOCK");
    case 'U': return word_is(payload, "UNLO");
    case 'O': return word_is(payload, "OPTI");
    case 'M': return word_is(payload, "MKCO");
    case 'S': return word_is(payload, "SEAR") || word_is(payload, "SOUR");
    default: return false;
    }
}

bool valid_http_port(const rvl_data_t *data) {
    for (uint16_t port : {80, 8080, 8081})
        if (ravelin::port_is(data, port)) return true;
    // plain HTTP on the TLS port counts only when both sides spoke
    if (ravelin::port_is(data, 443)) return ravelin::both_carry(data);
    return false;
}

namespace {

constexpr Pattern file_headers[] = {
    "RIFF",                               // RIFF container
    Pattern::of(0x4d, 0x5a, ANY, 0x00),   // MZ: Windows executable
    "OggS",                               // Ogg stream
    "PK\x03\x04",                         // ZIP local file header
    "\x00\x00\x01\xba",                   // MPEG program stream pack
    "Rar!",                               // RAR archive
    "\x1a\x45\xdf\xa3",                   // EBML (Matroska)
    Pattern::of(0xff, 0xd8, ANY, ANY),    // JPEG start of image
    "GIF8",                               // GIF image
    "<?ph",                               // PHP source
    "#!/b",                               // script
    "%PDF",                               // PDF document
    "\x89PNG",                            // PNG image
    "<htm",                               // HTML
    "\n<!D",                              // line feed, then an HTML document type
    "7z\xbc\xaf",                         // 7z archive
    Pattern::of(0x1f, 0x8b, 0x08, ANY),   // gzip with deflate
    "<!DO",                               // HTML document type
    "fLaC",                               // FLAC audio
    "ID3\x03",                            // ID3v2.3 tag (MP3)
    "\xff\xfb\x90\xc0",                   // MPEG audio frame header
    "\xed\xab\xee\xdb",                   // RPM package
    "WzPa",
    "FLV\x01",                            // FLV video
    "TAPE",
    "\xd0\xcf\x11\xe0",                   // compound document (office files)
    "<%@ ",                               // server page directive
    "<!--",                               // markup comment
    "!<ar",                               // ar archive
    "<?xm",                               // XML declaration
    "<iq ",                               // XML stanza
    "SPFI",
    "ABIF",
    "BZh9",                               // bzip2, block size 9
    "\xfd" "7zX",                         // xz stream
    Pattern::of(0x3c, 0x63, 0x66, ANY),   // <cf
    Pattern::of(0x3c, 0x43, 0x46, ANY),   // <CF
    ".tem",
    ".ite",
    ".lef",
};
static_assert(sizeof(file_headers) / sizeof(file_headers[0]) == 40);

}  // namespace

bool match_file_header(uint32_t payload) {
    for (const Pattern &p : file_headers)
        if (p.matches(payload)) return true;
    return false;
}

// ---- TLS and SSL ----

namespace {

// The first segment of a handshake may be the record's type byte alone.
bool lone_handshake_byte(uint32_t payload, uint32_t len) { return len == 1 && word_is(payload, "\x16"); }

// Record header 'type 03 minor' with the minor version byte in [lo, hi].
bool record(uint32_t payload, uint8_t type, uint8_t lo, uint8_t hi) {
    return byte_of(payload, 0) == type && byte_of(payload, 1) == 0x03 && byte_of(payload, 2) >= lo &&
           byte_of(payload, 2) <= hi;
}

bool any_handshake(uint32_t payload, uint32_t len) {
    return match_ssl3_handshake(payload, len) || match_tls_handshake(payload, len);
}

bool ssl_pair(uint32_t a, uint32_t alen, uint32_t b, uint32_t blen) {
    if (any_handshake(a, alen) && any_handshake(b, blen)) return true;
    if (match_tls_content(a, alen) && (match_tls_handshake(b, blen) || match_tls_content(b, blen)))
        return true;
    if (match_tls_alert(a, alen) && any_handshake(b, blen)) return true;
    if (match_tls_change(a, alen) && match_tls_handshake(b, blen)) return true;
    // an HTML page is not a TLS partner unless the other side really shook hands
    if (word_is(a, "<!DO") && blen != 0 && match_tls_handshake(b, blen)) return true;
    if (match_ssl2_handshake(a, alen) && any_handshake(b, blen)) return true;
    return false;
}

}  // namespace

bool match_ssl3_handshake(uint32_t payload, uint32_t len) {
    return len == 0 || lone_handshake_byte(payload, len) || record(payload, 0x16, 0x00, 0x00);
}

bool match_tls_handshake(uint32_t payload, uint32_t len) {
    return len == 0 || lone_handshake_byte(payload, len) || record(payload, 0x16, 0x01, 0x03);
}

bool match_tls_content(uint32_t payload, uint32_t) { return record(payload, 0x17, 0x01, 0x03); }

bool match_tls_alert(uint32_t payload, uint32_t) { return record(payload, 0x15, 0x00, 0x03); }

bool match_tls_change(uint32_t payload, uint32_t) { return record(payload, 0x14, 0x01, 0x03); }

bool match_ssl2_handshake(uint32_t payload, uint32_t) {
    // an SSL 2 client hello announcing version 3; its record length is not checked
    return (byte_of(payload, 0) == 0x80 || byte_of(payload, 0) == 0x81) && byte_of(payload, 2) == 0x01 &&
           byte_of(payload, 3) == 0x03;
}

bool match_ssl(const rvl_data_t *data) {
    const uint32_t p0 = data->payload[0], l0 = data->payload_len[0];
    const uint32_t p1 = data->payload[1], l1 = data->payload_len[1];
    return ssl_pair(p0, l0, p1, l1) || ssl_pair(p1, l1, p0, l0);
}

// ---- DNS ----

namespace {

uint16_t dns_id(uint32_t payload) { return be16_of(payload, 0); }
uint16_t dns_flags(uint32_t payload) { return be16_of(payload, 2); }
bool dns_is_response(uint32_t payload) { return (dns_flags(payload) & 0x8000) != 0; }
unsigned dns_opcode(uint32_t payload) { return (dns_flags(payload) >> 11) & 0x0f; }

}  // namespace

bool dns_req(uint32_t payload) {
    const uint16_t flags = dns_flags(payload);
    return (flags & ~0x0010) == 0 || flags == 0x0100;
}

bool dns_backscatter(uint32_t payload) {
    const uint16_t flags = dns_flags(payload);
    return (flags & 0xfe7f) == 0x8400 || (flags & 0xff7f) == 0x8403 || flags == 0x8000;
}

bool match_dns(const rvl_data_t *data) {
    const uint32_t p0 = data->payload[0], p1 = data->payload[1];
    if (ravelin::both_carry(data)) {
        // a query and its answer: same identifier and operation, one of each kind
        return dns_id(p0) == dns_id(p1) && dns_opcode(p0) == dns_opcode(p1) &&
               dns_is_response(p0) != dns_is_response(p1);
    }
    if (!ravelin::port_is(data, 53)) return false;
    // a lone message must be longer than its 12-byte header
    const bool long0 = data->payload_len[0] > 12, long1 = data->payload_len[1] > 12;
    if (long0 && dns_req(p0)) return true;
    if (long1 && dns_req(p1)) return true;
    if (long0 && dns_backscatter(p0)) return true;
    if (long1 && dns_backscatter(p1)) return true;
    return false;
}

// ---- other protocols ----

bool match_tds_request(uint32_t payload, uint32_t len) {
    return (byte_of(payload, 0) == 0x12 || byte_of(payload, 0) == 0x10) && byte_of(payload, 1) == 0x01 &&
           be16_of(payload, 2) == len;
}

bool match_tpkt(uint32_t payload, uint32_t len) {
    return byte_of(payload, 0) == 0x03 && byte_of(payload, 1) == 0x00 && be16_of(payload, 2) == len;
}

bool match_emule(const rvl_data_t *data) {
    if (data->payload_len[0] <= 3 && data->payload_len[1] <= 3) return false;
    auto e3 = [](uint32_t p) { return word_bytes(p, 0xe3, ANY, 0x00, 0x00); };
    auto c5 = [](uint32_t p) { return word_bytes(p, 0xc5, ANY, 0x00, 0x00); };
    const uint32_t p0 = data->payload[0], p1 = data->payload[1];
    if (e3(p0)) return e3(p1) || c5(p1) || data->payload_len[1] == 0;
    // the compressed variant never stands alone
    if (c5(p0)) return e3(p1);
    return e3(p1) && data->payload_len[0] == 0;
}

bool match_kaspersky_ke(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, "KE"); }

bool match_kaspersky_ks(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, "KS"); }

bool match_kaspersky(const rvl_data_t *data) {
    const uint32_t p0 = data->payload[0], l0 = data->payload_len[0];
    const uint32_t p1 = data->payload[1], l1 = data->payload_len[1];
    if (match_str_both(data, "PI", "PI") && l0 == 2 && l1 == 2) return true;
    if (match_kaspersky_ke(p0, l0) && match_kaspersky_ke(p1, l1)) return true;
    return match_kaspersky_ks(p0, l0) && match_kaspersky_ks(p1, l1);
}

bool match_qqlive_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    // compared in 32 bits: a payload shorter than 3 bytes cannot wrap into a match
    return byte_of(payload, 0) == 0xfe && static_cast<uint32_t>(le16_of(payload, 1)) == len - 3 &&
           byte_of(payload, 3) == byte_of(payload, 2);
}

bool match_youku_payload(uint32_t pload, uint32_t len) {
    if (len == 0) return true;
    const uint8_t b3 = byte_of(pload, 3);
    return word_bytes(pload, 0x4b, 0x55, 0x00, ANY) && b3 >= 0x01 && b3 <= 0x04;
}

bool match_8000_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    const uint8_t b0 = byte_of(payload, 0);
    return b0 >= 0x3b && b0 <= 0x3e && word_bytes(payload, ANY, 0x00, 0x00, 0x00);
}

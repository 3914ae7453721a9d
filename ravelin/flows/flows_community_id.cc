// The Community ID flow hash of an ended flow (version 1, seed 0).
#include <openssl/evp.h>

#include <cstring>
#include <utility>

#include "ravelin_flows.h"

namespace {

// The message that answers an ICMP or ICMPv6 type (echo 8 and reply 0, ...),
// or -1 for a message that has none.
int icmp_counterpart(uint8_t proto, uint8_t type) {
    static const uint8_t v4[][2] = {{8, 0}, {13, 14}, {15, 16}, {10, 9}, {17, 18}};
    static const uint8_t v6[][2] = {{128, 129}, {133, 134}, {135, 136}, {130, 131}, {139, 140}, {144, 145}};
    auto look = [type](const auto &pairs) {
        for (const auto &p : pairs) {
            if (p[0] == type) return int(p[1]);
            if (p[1] == type) return int(p[0]);
        }
        return -1;
    };
    return proto == 1 ? look(v4) : look(v6);
}

}  // namespace

extern "C" {

// "1:" and the base64 of the SHA-1 of the seed, the two addresses, the
// protocol, a zero byte and the two ports, the lower endpoint (address, then
// port) first. An ICMP message that has an answer hashes with the two types
// as its ports, so that both directions give the same ID; any other message
// is one way and hashes with its type and code, its endpoints in the order
// they came.
char *rvl_flows_community_id(char *buf, int ip_version, const uint8_t *client, const uint8_t *server, uint8_t proto,
                             uint16_t port_a, uint16_t port_b) {
    buf[0] = '\0';
    const size_t alen = ip_version == 6 ? 16 : 4;
    uint8_t a[16], b[16];
    std::memcpy(a, client, alen);
    std::memcpy(b, server, alen);
    uint16_t pa = 0, pb = 0;
    bool ports = true, ordered = true;
    switch (proto) {
        case 6:
        case 17:
        case 132:
            pa = port_a;
            pb = port_b;
            break;
        case 1:
        case 58: {
            pa = port_a;
            int answer = icmp_counterpart(proto, uint8_t(pa));
            if (answer >= 0) {
                pb = uint16_t(answer);
            } else {
                pb = port_b;
                ordered = false;
            }
            break;
        }
        default: ports = false;
    }
    if (ordered) {
        int c = std::memcmp(a, b, alen);
        if (c > 0 || (c == 0 && pa > pb)) {
            uint8_t t[16];
            std::memcpy(t, a, alen);
            std::memcpy(a, b, alen);
            std::memcpy(b, t, alen);
            std::swap(pa, pb);
        }
    }
    uint8_t data[2 + 16 + 16 + 2 + 4];
    size_t n = 0;
    data[n++] = 0;   // the seed, big-endian
    data[n++] = 0;
    std::memcpy(data + n, a, alen);
    n += alen;
    std::memcpy(data + n, b, alen);
    n += alen;
    data[n++] = proto;
    data[n++] = 0;
    if (ports) {
        data[n++] = uint8_t(pa >> 8);
        data[n++] = uint8_t(pa);
        data[n++] = uint8_t(pb >> 8);
        data[n++] = uint8_t(pb);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data, n, digest, &len, EVP_sha1(), nullptr) != 1 || len != 20) return buf;
    unsigned char text[32];
    int len64 = EVP_EncodeBlock(text, digest, 20);   // 28 characters and a zero
    if (len64 != 28) return buf;
    buf[0] = '1';
    buf[1] = ':';
    std::memcpy(buf + 2, text, 29);
    return buf;
}

}  // extern "C"

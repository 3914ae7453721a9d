// Observation records for module tests, stated the way the rules read: the
// first payload bytes of each direction in wire order (text or bytes), the
// payload length (by default the number of bytes given), the ports.
//
//   Rec::tcp(80).out("GET / HTTP/1.1\r\n").in("HTTP/1.1 200 OK")
//   Rec::udp(53).out({0x12, 0x34, 0x01, 0x00}, 40)
//
// Only the first four bytes are stored, as rvl_update_data stores them; the
// rest of a longer text only counts towards the length.
#ifndef TESTING_RVL_RECORD_H
#define TESTING_RVL_RECORD_H

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ravelin.h"

namespace suite_testing {

class Rec {
public:
    static Rec tcp(uint16_t server_port = 0, uint16_t client_port = 40000) {
        return Rec(6, server_port, client_port);
    }
    static Rec udp(uint16_t server_port = 0, uint16_t client_port = 40000) {
        return Rec(17, server_port, client_port);
    }
    static Rec transport(uint8_t proto) { return Rec(proto, 0, 0); }

    Rec &ports(uint16_t server_port, uint16_t client_port) {
        data_.server_port = server_port;
        data_.client_port = client_port;
        return *this;
    }

    // Direction dir's first bytes; len < 0 takes the number of bytes given.
    Rec &send(int dir, const std::vector<uint8_t> &first, int64_t len = -1) {
        uint8_t word[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < first.size() && k < 4; k++) word[k] = first[k];
        std::memcpy(&data_.payload[dir], word, 4);
        data_.payload_len[dir] = static_cast<uint32_t>(len < 0 ? static_cast<int64_t>(first.size()) : len);
        if (data_.payload_len[dir] != 0) data_.observed[dir] = data_.payload_len[dir];
        return *this;
    }
    Rec &send(int dir, const std::string &text, int64_t len = -1) {
        return send(dir, std::vector<uint8_t>(text.begin(), text.end()), len);
    }
    Rec &send(int dir, std::initializer_list<uint8_t> first, int64_t len = -1) {
        return send(dir, std::vector<uint8_t>(first), len);
    }
    // A string literal is text (a std::string would stop at a zero byte only
    // when built from a pointer; here the literal's size is kept).
    template <size_t N>
    Rec &send(int dir, const char (&text)[N], int64_t len = -1) {
        return send(dir, std::string(text, N - 1), len);
    }

    template <typename T>
    Rec &out(const T &first, int64_t len = -1) { return send(0, first, len); }
    template <typename T>
    Rec &in(const T &first, int64_t len = -1) { return send(1, first, len); }
    Rec &out(std::initializer_list<uint8_t> first, int64_t len = -1) { return send(0, first, len); }
    Rec &in(std::initializer_list<uint8_t> first, int64_t len = -1) { return send(1, first, len); }

    // Addresses in dotted form, stored in network order as the record keeps them.
    Rec &ips(const char *dir0, const char *dir1) {
        inet_pton(AF_INET, dir0, &data_.ips[0]);
        inet_pton(AF_INET, dir1, &data_.ips[1]);
        return *this;
    }

    const rvl_data_t &data() const { return data_; }
    operator rvl_data_t() const { return data_; }

private:
    Rec(uint8_t proto, uint16_t server_port, uint16_t client_port) {
        std::memset(&data_, 0, sizeof(data_));
        data_.trans_proto = proto;
        data_.server_port = server_port;
        data_.client_port = client_port;
    }
    rvl_data_t data_;
};

}  // namespace suite_testing

#endif

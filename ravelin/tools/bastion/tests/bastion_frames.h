// The frames bastion's tests build their traces of: Ethernet, IPv4, then a
// TCP segment or a UDP datagram with its payload.
#ifndef BASTION_FRAMES_H
#define BASTION_FRAMES_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "packet_builder.h"

namespace bastion_test {

using suite_testing::PacketBuilder;

inline PacketBuilder tcp(const char *src, const char *dst, uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags,
                         const std::string &data = "") {
    PacketBuilder b;
    b.eth().ipv4(src, dst).tcp(sport, dport, seq, 0, flags);
    if (!data.empty()) b.payload(data);
    return b;
}

inline PacketBuilder udp(const char *src, const char *dst, uint16_t sport, uint16_t dport, const std::string &data) {
    PacketBuilder b;
    b.eth().ipv4(src, dst).udp(sport, dport).payload(data);
    return b;
}

// A run of bastion: its status, its output and its tab-separated flow lines
// (the header first).
struct Output {
    int status;
    std::vector<std::vector<std::string>> rows;
    std::string text;
    std::string err;
};

inline Output output_of(int status, const std::string &out, const std::string &err) {
    Output o{status, {}, out, err};
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        std::string field;
        while (std::getline(f, field, '\t')) fields.push_back(field);
        o.rows.push_back(fields);
    }
    return o;
}

}  // namespace bastion_test

#endif

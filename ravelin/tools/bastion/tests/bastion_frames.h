// The frames bastion's tests build their traces of: Ethernet, IPv4, then a
// TCP segment or a UDP datagram with its payload.
#ifndef BASTION_FRAMES_H
#define BASTION_FRAMES_H

#include <cstdint>
#include <string>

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

}  // namespace bastion_test

#endif

// A BPF filter expression, compiled by libpcap once for each link type it
// meets and run over a packet's captured frame.
#ifndef PLOVER_FILTER_H
#define PLOVER_FILTER_H

#include <pcap/pcap.h>

#include <string>
#include <vector>

#include "plover.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

class Filter {
public:
    explicit Filter(std::string expression) : expression_(std::move(expression)) {}
    ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    Filter(Filter &&other) noexcept : expression_(std::move(other.expression_)), programs_(std::move(other.programs_)) {
        other.programs_.clear();
    }

    const std::string &expression() const { return expression_; }
    // Compiles for Ethernet, so that a wrong expression is told before any
    // packet is read. False with libpcap's reason in *why.
    bool check(std::string *why);
    // 1 when the packet matches, 0 when not; -1 when the expression cannot
    // be compiled for the packet's link type (the reason in *why).
    int matches(const plover_packet_t *packet, std::string *why);

private:
    struct Program {
        int dlt;
        bpf_program code;
    };
    const Program *program_for(int dlt, std::string *why);

    std::string expression_;
    std::vector<Program> programs_;
};

#pragma GCC visibility pop
#endif

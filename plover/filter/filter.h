// A BPF filter expression as a C++ value: the programs that take filters
// (bastion through the flow-naming API, tallow) hold plover's one filter
// (trace_create_filter) this way.
#ifndef PLOVER_FILTER_H
#define PLOVER_FILTER_H

#include <string>
#include <utility>

#include "plover.h"

class Filter {
public:
    explicit Filter(std::string expression)
        : expression_(std::move(expression)), filter_(trace_create_filter(expression_.c_str())) {}
    ~Filter() { trace_destroy_filter(filter_); }
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    Filter(Filter &&other) noexcept
        : expression_(std::move(other.expression_)), filter_(std::exchange(other.filter_, nullptr)) {}

    const std::string &expression() const { return expression_; }
    // Compiles for Ethernet, so that a wrong expression is told before any
    // packet is read. False with libpcap's reason in *why.
    bool check(std::string *why) {
        if (filter_ && trace_check_filter(filter_) == 0) return true;
        *why = reason();
        return false;
    }
    // 1 when the packet matches, 0 when not; -1 when the expression cannot
    // be run over the packet's link type (the reason in *why).
    int matches(const plover_packet_t *packet, std::string *why) {
        const int verdict = filter_ ? trace_apply_filter(filter_, packet) : -1;
        if (verdict < 0) *why = reason();
        return verdict;
    }

private:
    std::string reason() const { return filter_ ? trace_get_filter_error(filter_) : "out of memory"; }

    std::string expression_;
    plover_filter_t *filter_;
};

#endif

#include <utility>

#include "cli_signals.h"
#include "report_fields.h"
#include "report_ports.h"
#include "report_summary.h"
#include "report_tcpopt.h"

namespace gannet {

namespace {

// A per-trace module counts nothing per packet.
void count_nothing(const packet_facts &) {}

}  // namespace

constexpr module_t modules[] = {
    {"tos", "tos.rpt", tos_per_packet, nullptr, tos_report, count_tos, tos_needs},
    {"ttl", "ttl.rpt", ttl_per_packet, nullptr, ttl_report, count_ttl, ttl_needs},
    {"protocol", "protocol.rpt", protocol_per_packet, nullptr, protocol_report, count_protocol, protocol_needs},
    {"nlp", "nlp.rpt", nlp_per_packet, nullptr, nlp_report, count_nlp, nlp_needs},
    {"dir", "dir.rpt", dir_per_packet, nullptr, dir_report, count_dir, dir_needs},
    {"port", "ports.rpt", port_per_packet, nullptr, port_report, count_port, port_needs},
    {"flow", "flows.rpt", flow_per_packet, nullptr, flow_report, count_flow, flow_needs},
    {"tcpopt", "tcpopt.rpt", tcpopt_per_packet, nullptr, tcpopt_report, count_tcpopt, tcpopt_needs},
    {"synopt", "tcpopt_syn.rpt", synopt_per_packet, nullptr, synopt_report, count_synopt, synopt_needs},
    {"misc", "misc.rpt", misc_per_packet, nullptr, misc_report, count_misc, misc_needs},
    {"drops", "drop.rpt", nullptr, drops_per_trace, drops_report, count_nothing, 0},
    {"ecn", "ecn.rpt", ecn_per_packet, nullptr, ecn_report, count_ecn, ecn_needs},
    {"tcpseg", "tcpseg.rpt", tcpseg_per_packet, nullptr, tcpseg_report, count_tcpseg, tcpseg_needs},
};
const size_t module_count = sizeof modules / sizeof modules[0];

namespace {

constexpr size_t table_size = sizeof modules / sizeof modules[0];
static_assert(table_size <= 32, "a module_choice holds one bit per module");

// The table is known here, so each module's counting is called directly and
// inlined, and so is this into the read loop; with every module chosen the
// tests of the choice fold away too.
template <bool All, size_t... I>
[[gnu::always_inline]] inline void count_chosen(plover_packet_t *packet, unsigned chosen, unsigned needs, std::index_sequence<I...>) {
    constexpr unsigned all_needs = (modules[I].needs | ...);
    const packet_facts facts(packet, All ? all_needs : needs);
    auto count = [&]<size_t M>() {
        if (All || (chosen >> M & 1)) modules[M].count(facts);
    };
    (count.template operator()<I>(), ...);
}

constexpr unsigned every_module = table_size == 32 ? ~0u : (1u << table_size) - 1;

}  // namespace

void count_packet(plover_packet_t *packet, const module_choice &choice) {
    auto all = std::make_index_sequence<table_size>();
    if (choice.chosen == every_module)
        count_chosen<true>(packet, choice.chosen, choice.needs, all);
    else
        count_chosen<false>(packet, choice.chosen, choice.needs, all);
}

// A stop signal ends the reading after the packet in hand: one load of a
// flag per packet, which the counting itself dwarfs.
int count_trace(plover_t *trace, plover_packet_t *packet, const module_choice &choice) {
    auto all = std::make_index_sequence<table_size>();
    int r;
    if (choice.chosen == every_module) {
        while ((r = trace_read_packet(trace, packet)) > 0) {
            count_chosen<true>(packet, choice.chosen, choice.needs, all);
            if (cli::stop_requested()) break;
        }
    } else {
        while ((r = trace_read_packet(trace, packet)) > 0) {
            count_chosen<false>(packet, choice.chosen, choice.needs, all);
            if (cli::stop_requested()) break;
        }
    }
    return r;
}

}  // namespace gannet

#include "report_util.h"

namespace gannet {

const module_t modules[] = {
    {"tos", "tos.rpt", tos_per_packet, nullptr, tos_report},
    {"ttl", "ttl.rpt", ttl_per_packet, nullptr, ttl_report},
    {"protocol", "protocol.rpt", protocol_per_packet, nullptr, protocol_report},
    {"nlp", "nlp.rpt", nlp_per_packet, nullptr, nlp_report},
    {"dir", "dir.rpt", dir_per_packet, nullptr, dir_report},
    {"port", "ports.rpt", port_per_packet, nullptr, port_report},
    {"flow", "flows.rpt", flow_per_packet, nullptr, flow_report},
    {"tcpopt", "tcpopt.rpt", tcpopt_per_packet, nullptr, tcpopt_report},
    {"synopt", "tcpopt_syn.rpt", synopt_per_packet, nullptr, synopt_report},
    {"misc", "misc.rpt", misc_per_packet, nullptr, misc_report},
    {"drops", "drop.rpt", nullptr, drops_per_trace, drops_report},
    {"ecn", "ecn.rpt", ecn_per_packet, nullptr, ecn_report},
    {"tcpseg", "tcpseg.rpt", tcpseg_per_packet, nullptr, tcpseg_report},
};
const size_t module_count = sizeof modules / sizeof modules[0];

}  // namespace gannet

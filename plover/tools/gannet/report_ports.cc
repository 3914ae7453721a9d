// Packets and bytes per server port, by transport protocol and direction,
// with service names from the service database; and the number of distinct
// address-and-port tuples of the IPv4 packets.
#include <arpa/inet.h>
#include <netdb.h>

#include <cinttypes>
#include <cstdlib>
#include <random>
#include <string>

#include "flowset.h"
#include "report_util.h"

using namespace gannet;

namespace {

// [direction][protocol]: null until that protocol is seen in that direction,
// then one counter per port
stat_t *ports[3][256];
char protn[256];

FlowSet *flowset;
uint64_t flow_count;

}  // namespace

void port_per_packet(plover_packet_t *packet) {
    uint8_t proto = 0;
    if (!trace_get_transport(packet, &proto, nullptr)) return;
    int dir = direction_index(packet);
    uint16_t source = trace_get_source_port(packet), dest = trace_get_destination_port(packet);
    uint16_t port = trace_get_server_port(proto, source, dest) == USE_SOURCE ? source : dest;
    stat_t *&table = ports[dir][proto];
    if (!table) {
        // calloc leaves the untouched pages to the system: a protocol seen
        // on a few ports costs a few pages, not a megabyte
        table = static_cast<stat_t *>(calloc(65536, sizeof(stat_t)));
        if (!table) {
            perror("port report");
            exit(1);
        }
    }
    add(table[port], trace_get_wire_length(packet));
    protn[proto] = 1;
}

void port_report(void) {
    static const char *const names[3] = {"Outbound", "Inbound", "Unknown"};
    FILE *f = report_open("ports.rpt");
    if (!f) return;
    fprintf(f, "%-16s\t%10s\t%16s %16s\n", "PORT", "DIRECTION", "BYTES", "PACKETS");
    setservent(1);
    setprotoent(1);
    for (int proto = 0; proto < 256; proto++) {
        if (!protn[proto]) continue;
        // copied: the database's record is overwritten by the next look-up
        struct protoent *pe = getprotobynumber(proto);
        std::string name = pe ? pe->p_name : "";
        fprintf(f, "Protocol: %i %s%s%s\n", proto, pe ? "(" : "", name.c_str(), pe ? ")" : "");
        stat_t *const by_dir[3] = {ports[0][proto], ports[1][proto], ports[2][proto]};
        for (int port = 0; port < 65536; port++) {
            bool seen = false;
            for (int d = 0; d < 3; d++) seen = seen || (by_dir[d] && by_dir[d][port].count);
            if (!seen) continue;
            struct servent *se = getservbyport(htons(uint16_t(port)), name.c_str());
            if (se)
                fprintf(f, "%16s:", se->s_name);
            else
                fprintf(f, "%16i:", port);
            for (int d = 0; d < 3; d++) {
                if (!by_dir[d]) continue;
                if (d > 0) fprintf(f, "%16s", " ");
                fprintf(f, "\t%10s", names[d]);
                fprintf(f, "\t%16" PRIu64 " %16" PRIu64 "\n", by_dir[d][port].bytes, by_dir[d][port].count);
            }
        }
        for (int d = 0; d < 3; d++) {
            free(ports[d][proto]);
            ports[d][proto] = nullptr;
        }
    }
    endprotoent();
    endservent();
    report_close(f, "ports.rpt");
}

void flow_per_packet(plover_packet_t *packet) {
    plover_ip_t *ip = trace_get_ip(packet);
    if (!ip) return;
    if (!flowset) flowset = new FlowSet(std::random_device{}());
    fivetuple_t tuple{ip->ip_src, ip->ip_dst, trace_get_source_port(packet), trace_get_destination_port(packet), 0};
    if (flowset->insert(tuple)) flow_count++;
}

void flow_report(void) {
    FILE *f = report_open("flows.rpt");
    if (!f) return;
    fprintf(f, "Flows: %" PRIu64 "\n", flow_count);
    report_close(f, "flows.rpt");
}

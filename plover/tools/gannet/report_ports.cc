// Packets and bytes per server port, by transport protocol and direction,
// with service names from the service database; and the number of distinct
// address-and-port tuples of the IPv4 packets.
#include <arpa/inet.h>
#include <netdb.h>

#include <cinttypes>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "report_ports.h"

namespace gannet {

stat_t *ports[3][256];
char protn[256];
late_adds port_adds;

FlowSet *flowset;
uint64_t flow_count;

stat_t *new_port_table(int dir, uint8_t proto) {
    // calloc leaves the untouched pages to the system: a protocol seen on a
    // few ports costs a few pages, not a megabyte
    stat_t *table = static_cast<stat_t *>(calloc(65536, sizeof(stat_t)));
    if (!table) {
        perror("gannet: port report");
        exit(1);
    }
    return ports[dir][proto] = table;
}

FlowSet *new_flowset() { return flowset = new FlowSet(std::random_device{}()); }

void insert_staged_flows() {
    if (flowset) flow_count += flowset->flush();
}

}  // namespace gannet

using namespace gannet;

namespace {

// The ports that have a name in the service database for some protocol, so
// that only those are looked up; empty when the database cannot be listed.
std::vector<bool> named_ports() {
    std::vector<bool> named;
    setservent(1);
    while (struct servent *se = getservent()) {
        if (named.empty()) named.assign(65536, false);
        named[ntohs(uint16_t(se->s_port))] = true;
    }
    return named;
}

}  // namespace

void port_per_packet(plover_packet_t *packet) { count_port(packet_facts(packet, port_needs)); }

void port_report(void) {
    static const char *const names[3] = {"Outbound", "Inbound", "Unknown"};
    port_adds.apply();
    FILE *f = report_open("ports.rpt");
    if (!f) return;
    fprintf(f, "%-16s\t%10s\t%16s %16s\n", "PORT", "DIRECTION", "BYTES", "PACKETS");
    // a look-up reads the database from the top: a trace with tens of
    // thousands of ports would spend seconds on ports that have no name
    std::vector<bool> named = named_ports();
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
            struct servent *se =
                named.empty() || named[size_t(port)] ? getservbyport(htons(uint16_t(port)), name.c_str()) : nullptr;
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

void flow_per_packet(plover_packet_t *packet) { count_flow(packet_facts(packet, flow_needs)); }

void flow_report(void) {
    insert_staged_flows();
    FILE *f = report_open("flows.rpt");
    if (!f) return;
    fprintf(f, "Flows: %" PRIu64 "\n", flow_count);
    report_close(f, "flows.rpt");
}

// The simplest reports: the IPv4 TOS byte and TTL, the transport protocol and
// the network-layer protocol, each per direction, and the packets and bytes of
// every direction value.
#include <netdb.h>

#include <cinttypes>

#include "report_fields.h"

namespace gannet {

// The row is the packet's f.dir, which must be 0 to 2, and the column is the header byte itself,
// so 256 columns leave no value without a slot.
stat_t tos_stat[3][256];
stat_t ttl_stat[3][256];
stat_t prot_stat[3][256];
// One column per 16-bit ethertype, unhashed: IPv4, 0x0800, lands in column 2048.
stat_t nlp_stat[3][65536];
// Indexed by the raw f.direction, not by the three-way f.dir of the tables above. count_dir drops
// values outside 0 to 7 before it indexes.
uint64_t dir_bytes[8];
uint64_t dir_packets[8];

}  // namespace gannet

using namespace gannet;

namespace {

// Null tells nlp_report to print the number instead. The " |" belongs to the name, so that a name
// in "%12s" and a number in "%10i |" both fill 12 columns.
const char *ethertype_name(int ethertype) {
    switch (ethertype) {
        case 0x0800: return "IPv4 |";
        case 0x0806: return "ARP |";
        case 0x8137: return "IPX |";
        case 0x814C: return "SNMP |";
        case 0x86DD: return "IPv6 |";
        case 0x880B: return "PPP |";
        default: return nullptr;
    }
}

void number_label(int value, char *text, size_t size) { snprintf(text, size, "%12i:", value); }

}  // namespace

// Goes through the same count_tos as the combined loop in modules.cc, with facts gathered for this
// one report, so both routes count a packet alike.
void tos_per_packet(plover_packet_t *packet) { count_tos(packet_facts(packet, tos_needs)); }

void tos_report(void) {
    FILE *f = report_open("tos.rpt");
    if (!f) return;
    table_header(f, "%-12s\t%10s\t%16s %16s\n", "TOS");
    table_rows(f, tos_stat, padded(12, " ").c_str(), number_label);
    report_close(f, "tos.rpt");
}

void ttl_per_packet(plover_packet_t *packet) { count_ttl(packet_facts(packet, ttl_needs)); }

void ttl_report(void) {
    FILE *f = report_open("ttl.rpt");
    if (!f) return;
    table_header(f, "%-12s\t%10s\t%16s %16s\n", "TTL");
    table_rows(f, ttl_stat, padded(12, " ").c_str(), number_label);
    report_close(f, "ttl.rpt");
}

void protocol_per_packet(plover_packet_t *packet) { count_protocol(packet_facts(packet, protocol_needs)); }

void protocol_report(void) {
    FILE *f = report_open("protocol.rpt");
    if (!f) return;
    table_header(f, "%-16s\t%10s\t%16s %16s\n", "PROTOCOL");
    // Keeps the protocol database open across the look-ups that the label function makes, instead
    // of reopening it for each one.
    setprotoent(1);
    table_rows(f, prot_stat, padded(16, " ").c_str(), [](int proto, char *text, size_t size) {
        // The record is overwritten by the next look-up, so its name is formatted into text at
        // once and the pointer is not kept.
        struct protoent *p = getprotobynumber(proto);
        if (p)
            snprintf(text, size, "%16s", p->p_name);
        else
            snprintf(text, size, "%16i:", proto);
    });
    setprotoent(0);
    report_close(f, "protocol.rpt");
}

void nlp_per_packet(plover_packet_t *packet) { count_nlp(packet_facts(packet, nlp_needs)); }

void nlp_report(void) {
    FILE *f = report_open("nlp.rpt");
    if (!f) return;
    table_header(f, "%-12s\t%10s\t%16s %16s\n", "NETWORK LAYER");
    table_rows(f, nlp_stat, padded(12, " |").c_str(), [](int ethertype, char *text, size_t size) {
        // Types without a name appear in decimal: 0x88CC is written as 35020.
        if (const char *name = ethertype_name(ethertype))
            snprintf(text, size, "%12s", name);
        else
            snprintf(text, size, "%10i |", ethertype);
    });
    report_close(f, "nlp.rpt");
}

void dir_per_packet(plover_packet_t *packet) { count_dir(packet_facts(packet, dir_needs)); }

void dir_report(void) {
    static const char *const names[3] = {"Outgoing", "Incoming", "Other"};
    FILE *f = report_open("dir.rpt");
    if (!f) return;
    fprintf(f, "%-20s \t%12s\t%12s\n", "DIRECTION", "BYTES", "PACKETS");
    // The bound is the size of dir_bytes and dir_packets, and count_dir tests against the same
    // limit; the three have to change together.
    for (int dir = 0; dir < 8; dir++) {
        if (!dir_packets[dir]) continue;
        // Only 0 to 2 have a name. Values 3 to 7 are written as numbers, since names[dir] would
        // read past its array.
        if (dir < 3)
            fprintf(f, "%20s:\t%12" PRIu64 "\t%12" PRIu64 "\n", names[dir], dir_bytes[dir], dir_packets[dir]);
        else
            fprintf(f, "%20i:\t%12" PRIu64 "\t%12" PRIu64 "\n", dir, dir_bytes[dir], dir_packets[dir]);
    }
    report_close(f, "dir.rpt");
}

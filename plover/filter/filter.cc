/*
 * Decides whether a packet matches a BPF expression. matches finds the packet's link type, gets
 * the program for it from program_for, which compiles on first need and keeps the result in
 * programs_, and runs it over the captured bytes. check fills the same cache for Ethernet.
 */
#include "filter.h"

namespace {

// plover speaks in the link types of pcap files; pcap_open_dead wants the
// DLT values of this system, which differ for raw IP only.
int dlt_of(int linktype) { return linktype == 101 ? DLT_RAW : linktype; }

}  // namespace

Filter::~Filter() {
    // Vector elements do not free their bpf_program, so it is done here.
    for (Program &p : programs_) pcap_freecode(&p.code);
}

const Filter::Program *Filter::program_for(int dlt, std::string *why) {
    for (const Program &p : programs_)
        if (p.dlt == dlt) return &p;
    pcap_t *dead = pcap_open_dead(dlt, 262144);
    if (!dead) {
        *why = "libpcap cannot open a handle for link type " + std::to_string(dlt);
        return nullptr;
    }
    Program p{dlt, {}};
    if (pcap_compile(dead, &p.code, expression_.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        *why = pcap_geterr(dead);
        // The error text belongs to the handle, so it is copied to *why before this.
        pcap_close(dead);
        return nullptr;
    }
    pcap_close(dead);
    programs_.push_back(p);
    // The pointer holds only until the next push_back may move the programs.
    return &programs_.back();
}

bool Filter::check(std::string *why) { return program_for(DLT_EN10MB, why) != nullptr; }

int Filter::matches(const plover_packet_t *packet, std::string *why) {
    plover_linktype_t linktype;
    uint32_t captured = 0;
    const u_char *frame =
        static_cast<const u_char *>(trace_get_packet_buffer(packet, &linktype, &captured));
    if (!frame) return 0;
    int pcap_type = plover_to_pcap_linktype(linktype);
    if (pcap_type < 0) {
        *why = "packets of link type " + std::to_string(int(linktype)) + " have no pcap link type to filter";
        return -1;
    }
    const Program *p = program_for(dlt_of(pcap_type), why);
    if (!p) return -1;
    struct pcap_pkthdr header {};
    // caplen bounds what the program may read; len answers tests on packet length.
    header.caplen = captured;
    header.len = uint32_t(trace_get_wire_length(packet));
    return pcap_offline_filter(&p->code, &header, frame) != 0 ? 1 : 0;
}

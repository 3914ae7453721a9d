// BPF filters over packets of any trace: libpcap compiles the expression once
// for each link type the packets come with, and runs it over the captured
// frame. A trace's own filter option and every program that filters packets
// it has read go through here, so an expression means the same everywhere.
// libpcap is loaded when the first expression is compiled.
#include <cstdio>
#include <string>
#include <vector>

#include "libpcap_loader.h"
#include "plover_int.h"

struct plover_filter {
    struct Program {
        int dlt;
        struct bpf_program code;
    };
    std::string expression;
    std::vector<Program> programs;
    std::string error;
    const plover_libpcap *lib = nullptr;   // once an expression is compiled
};

namespace {

// plover speaks in the link types of pcap files; pcap_open_dead wants the
// DLT values of this system, which differ for raw IP only.
int dlt_of(int linktype) { return linktype == 101 ? DLT_RAW : linktype; }

const bpf_program *program_for(plover_filter_t *filter, int dlt) {
    for (const plover_filter::Program &p : filter->programs)
        if (p.dlt == dlt) return &p.code;
    if (!filter->lib) {
        filter->lib = plover_libpcap_get(&filter->error);
        if (!filter->lib) return nullptr;
    }
    const plover_libpcap *lib = filter->lib;
    pcap_t *dead = lib->open_dead(dlt, PLOVER_MAX_RECORD);
    if (!dead) {
        char why[64];
        snprintf(why, sizeof why, "libpcap cannot open a handle for link type %d", dlt);
        filter->error = why;
        return nullptr;
    }
    plover_filter::Program p{dlt, {}};
    if (lib->compile(dead, &p.code, filter->expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        filter->error = lib->geterr(dead);
        lib->close(dead);
        return nullptr;
    }
    lib->close(dead);
    filter->programs.push_back(p);
    return &filter->programs.back().code;
}

}  // namespace

extern "C" {

plover_filter_t *trace_create_filter(const char *expression) {
    if (!expression) return nullptr;
    try {
        plover_filter_t *filter = new plover_filter;
        filter->expression = expression;
        return filter;
    } catch (...) {
        return nullptr;
    }
}

void trace_destroy_filter(plover_filter_t *filter) {
    if (!filter) return;
    for (plover_filter::Program &p : filter->programs) filter->lib->freecode(&p.code);
    delete filter;
}

const char *trace_get_filter_expression(const plover_filter_t *filter) {
    return filter ? filter->expression.c_str() : "";
}

const char *trace_get_filter_error(const plover_filter_t *filter) { return filter ? filter->error.c_str() : ""; }

int trace_check_filter(plover_filter_t *filter) {
    if (!filter) return -1;
    return program_for(filter, DLT_EN10MB) ? 0 : -1;
}

int trace_apply_filter(plover_filter_t *filter, const plover_packet_t *packet) {
    if (!filter || !packet) return -1;
    plover_linktype_t linktype;
    uint32_t captured = 0;
    const u_char *frame = static_cast<const u_char *>(trace_get_packet_buffer(packet, &linktype, &captured));
    if (!frame) return 0;
    const int pcap_type = plover_to_pcap_linktype(linktype);
    if (pcap_type < 0) {
        char why[80];
        snprintf(why, sizeof why, "packets of link type %d have no pcap link type to filter", int(linktype));
        filter->error = why;
        return -1;
    }
    const bpf_program *code = program_for(filter, dlt_of(pcap_type));
    if (!code) return -1;
    struct pcap_pkthdr header {};
    header.caplen = captured;
    header.len = uint32_t(trace_get_wire_length(packet));
    return filter->lib->offline_filter(code, &header, frame) != 0 ? 1 : 0;
}

}  // extern "C"

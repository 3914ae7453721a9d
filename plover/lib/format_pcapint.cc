// Live capture from a network interface through libpcap: "pcapint:IFACE".
// The snapshot length, promiscuous mode and a BPF filter come from
// trace_config before the trace starts; the kernel applies the filter. Packets
// point into libpcap's own buffer; the statistics are libpcap's. libpcap is
// loaded when the first such trace is made.
#include <cerrno>
#include <cstring>

#include "libpcap_loader.h"
#include "plover_int.h"

namespace {

// Feeds a trace with packets captured live through a table of libpcap functions.
// pcapint_init_input allocates the state kept in trace->format_data, pcapint_start_input opens and
// configures the capture, and pcapint_read_packet then hands over one packet per call. Pausing
// closes the handle but keeps the state, so the trace can be started again; pcapint_fin_input
// frees both. A non-null pcap field means the capture is running, and the statistics and
// descriptor calls depend on it. Running handles are also listed in live, where
// plover_interrupt_live_captures finds them.
struct PcapIntIn {
    const plover_libpcap *lib;
    pcap_t *pcap;
    plover_linktype_t linktype;
    int dlt;
    bool nano;
    uint32_t header[4];         // a pcap-file record header for the current packet
};

PcapIntIn *in_of(plover_t *trace) { return (PcapIntIn *)trace->format_data; }

// The captures running now, for trace_interrupt: a capture in immediate mode
// may wait for its next packet without a timeout, and only pcap_breakloop
// (safe in a signal handler) wakes it.
constexpr int MAX_LIVE = 64;
// The slots themselves are volatile, not what they point to: a signal handler may read them
// between any two steps of the normal code. Null marks a free slot.
pcap_t *volatile live[MAX_LIVE];

void add_live(pcap_t *p) {
    for (int i = 0; i < MAX_LIVE; i++)
        if (!live[i]) {
            live[i] = p;
            return;
        }
}

void remove_live(pcap_t *p) {
    for (int i = 0; i < MAX_LIVE; i++)
        if (live[i] == p) live[i] = nullptr;
}

int pcapint_init_input(plover_t *trace) {
    if (!trace->uridata || !*trace->uridata) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "no interface named: expected pcapint:IFACE");
        return -1;
    }
    std::string why;
    const plover_libpcap *lib = plover_libpcap_get(&why);
    if (!lib) {
        trace_set_err(trace, TRACE_ERR_UNSUPPORTED, "%s", why.c_str());
        return -1;
    }
    // Zeroed memory leaves pcap null, which pcapint_start_input takes as not yet running.
    PcapIntIn *st = (PcapIntIn *)calloc(1, sizeof(PcapIntIn));
    if (!st) {
        trace_set_err(trace, ENOMEM, "%s", strerror(ENOMEM));
        return -1;
    }
    st->lib = lib;
    trace->format_data = st;
    return 0;
}

int pcapint_start_input(plover_t *trace) {
    PcapIntIn *st = in_of(trace);
    if (st->pcap) return 0;
    const plover_libpcap *lib = st->lib;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t *p = lib->create(trace->uridata, errbuf);
    if (!p) {
        trace_set_err(trace, TRACE_ERR_BAD_IO, "%s", errbuf);
        return -1;
    }
    // libpcap accepts these settings only between create and activate.
    lib->set_snaplen(p, trace->snaplen > 0 ? trace->snaplen : PLOVER_MAX_RECORD);
    lib->set_promisc(p, trace->promisc ? 1 : 0);
    lib->set_timeout(p, 100);
    lib->set_immediate_mode(p, 1);
    lib->set_tstamp_precision(p, PCAP_TSTAMP_PRECISION_NANO);
    // Negative results are errors; positive ones are warnings, and the capture goes on.
    int rc = lib->activate(p);
    if (rc < 0) {
        // PCAP_ERROR is the generic code, so only geterr explains it. Other codes have their own
        // text, and geterr's is added in brackets when it is not empty and says something
        // different.
        if (rc == PCAP_ERROR)
            trace_set_err(trace, TRACE_ERR_BAD_IO, "%s", lib->geterr(p));
        else if (*lib->geterr(p) && strcmp(lib->geterr(p), lib->statustostr(rc)) != 0)
            trace_set_err(trace, TRACE_ERR_BAD_IO, "%s (%s)", lib->statustostr(rc), lib->geterr(p));
        else
            trace_set_err(trace, TRACE_ERR_BAD_IO, "%s", lib->statustostr(rc));
        lib->close(p);
        return -1;
    }
    int dlt = lib->datalink(p);
    // an interface of a link we do not decode is still captured
    st->dlt = dlt;
    st->linktype = pcap_linktype_to_plover((unsigned)dlt);
    if (trace->filter) {
        struct bpf_program prog;
        // Compiling needs the link type, so it comes after activate. With the netmask unknown, a
        // filter that tests for IPv4 broadcast addresses does not compile.
        if (lib->compile(p, &prog, trace->filter, 1, PCAP_NETMASK_UNKNOWN) != 0) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "bad filter \"%s\": %s", trace->filter, lib->geterr(p));
            lib->close(p);
            return -1;
        }
        int set = lib->setfilter(p, &prog);
        // setfilter keeps no reference to the program, so it is freed at once, whether or not the
        // filter was set.
        lib->freecode(&prog);
        if (set != 0) {
            trace_set_err(trace, TRACE_ERR_BAD_IO, "cannot set the filter: %s", lib->geterr(p));
            lib->close(p);
            return -1;
        }
    }
    // The nanosecond request may have been refused, so the handle is asked what it really
    // delivers.
    st->nano = lib->get_tstamp_precision(p) == PCAP_TSTAMP_PRECISION_NANO;
    trace->time_precision = st->nano ? 9 : 6;
    // Set only when every step has succeeded: a failed start closes its handle and leaves pcap
    // null, so the start can be tried again.
    st->pcap = p;
    add_live(p);
    // An interrupt that arrived before add_live could not find this handle in the list, so the
    // flag is checked again now that it is there.
    if (plover_interrupted) lib->breakloop(p);
    return 0;
}

int pcapint_pause_input(plover_t *trace) {
    PcapIntIn *st = in_of(trace);
    if (st && st->pcap) {
        // Unlisted before it is closed, or a signal between the two steps would call breakloop on
        // a freed handle.
        remove_live(st->pcap);
        st->lib->close(st->pcap);
        st->pcap = nullptr;
    }
    return 0;
}

int pcapint_fin_input(plover_t *trace) {
    PcapIntIn *st = in_of(trace);
    if (!st) return 0;
    if (st->pcap) {
        remove_live(st->pcap);
        st->lib->close(st->pcap);
    }
    free(st);
    trace->format_data = nullptr;
    return 0;
}

// Returns the record header's 16 bytes plus the captured length, so 60 captured bytes give 76; 0
// means interrupted and -1 an error. The packet borrows st->header and libpcap's buffer, so its
// contents hold only until the next read or until the capture is closed.
int pcapint_read_packet(plover_t *trace, plover_packet_t *packet) {
    PcapIntIn *st = in_of(trace);
    if (!st->pcap) {
        trace_set_err(trace, TRACE_ERR_NO_INIT, "the capture is not running");
        return -1;
    }
    struct pcap_pkthdr *h;
    const u_char *data;
    for (;;) {
        // an interrupted capture ends as a trace ends
        if (plover_interrupted) return 0;
        int rc = st->lib->next_ex(st->pcap, &h, &data);
        if (rc == 1) break;
        if (rc == 0) continue;   // the timeout passed without a packet: wait on
        if (rc == PCAP_ERROR_BREAK) return 0;
        trace_set_err(trace, TRACE_ERR_BAD_IO, "%s", st->lib->geterr(st->pcap));
        return -1;
    }
    st->header[0] = (uint32_t)h->ts.tv_sec;
    st->header[1] = (uint32_t)h->ts.tv_usec;   // nanoseconds when st->nano
    st->header[2] = h->caplen;
    st->header[3] = h->len;
    plover_packet_bind_external(packet, st->header, (void *)data, TRACE_RT_DATA_PCAPINT);
    packet->capture_length = h->caplen;
    packet->wire_length = h->len;
    packet->framing_length = sizeof st->header;
    packet->link_type = st->linktype;
    packet->pcap_dlt = st->dlt;
    packet->direction = plover_sll_direction(st->linktype, data, h->caplen);
    plover_set_record_time(packet, (uint32_t)h->ts.tv_sec, (uint32_t)h->ts.tv_usec, st->nano);
    return (int)(sizeof st->header + h->caplen);
}

// False before the start, after a pause or when libpcap fails; the counters then answer all ones
// for unknown.
bool stats_of(plover_t *trace, struct pcap_stat *ps) {
    PcapIntIn *st = in_of(trace);
    return st && st->pcap && st->lib->stats(st->pcap, ps) == 0;
}

}  // namespace

void plover_interrupt_live_captures(void) {
    // a capture in the list was started, so libpcap is loaded by then
    const plover_libpcap *lib = plover_libpcap_loaded();
    if (!lib) return;
    for (int i = 0; i < MAX_LIVE; i++) {
        // The slot is read once, so the null test and the call see the same handle.
        pcap_t *p = live[i];
        if (p) lib->breakloop(p);
    }
}

namespace {

uint64_t pcapint_get_received_packets(plover_t *trace) {
    struct pcap_stat ps;
    return stats_of(trace, &ps) ? ps.ps_recv : ~(uint64_t)0;
}

uint64_t pcapint_get_dropped_packets(plover_t *trace) {
    struct pcap_stat ps;
    // Widened before adding, since both counters are 32 bits: 4294967295 + 1 gives 4294967296, not
    // 0.
    return stats_of(trace, &ps) ? (uint64_t)ps.ps_drop + ps.ps_ifdrop : ~(uint64_t)0;
}

// libpcap does not count what its filter refused
uint64_t pcapint_get_filtered_packets(plover_t *) { return ~(uint64_t)0; }

// Counted by the trace itself, so it needs no open capture.
uint64_t pcapint_get_captured_packets(plover_t *trace) { return trace->accepted_packets; }

int pcapint_get_fd(const plover_t *trace) {
    const PcapIntIn *st = (const PcapIntIn *)trace->format_data;
    return st && st->pcap ? st->lib->get_selectable_fd(st->pcap) : -1;
}

// The link type, time and length getters stay null; pcapint_read_packet stores those values in the
// packet.
plover_format_t pcapint_format = {
    .name = "pcapint",
    .version = "$Id$",
    .type = TRACE_FORMAT_PCAP,
    .probe_filename = nullptr,
    .probe_magic = nullptr,
    .config_input = nullptr,
    .init_input = pcapint_init_input,
    .start_input = pcapint_start_input,
    .pause_input = pcapint_pause_input,
    .init_output = nullptr,
    .config_output = nullptr,
    .start_output = nullptr,
    .fin_input = pcapint_fin_input,
    .fin_output = nullptr,
    .read_packet = pcapint_read_packet,
    .prepare_packet = nullptr,
    .fin_packet = nullptr,
    .write_packet = nullptr,
    .get_direction = nullptr,
    .set_direction = nullptr,
    .get_link_type = nullptr,
    .get_erf_timestamp = nullptr,
    .get_timeval = nullptr,
    .get_timespec = nullptr,
    .get_seconds = nullptr,
    .seek_erf = nullptr,
    .seek_timeval = nullptr,
    .seek_seconds = nullptr,
    .get_capture_length = nullptr,
    .get_wire_length = nullptr,
    .get_framing_length = nullptr,
    .set_capture_length = nullptr,
    .get_received_packets = pcapint_get_received_packets,
    .get_filtered_packets = pcapint_get_filtered_packets,
    .get_dropped_packets = pcapint_get_dropped_packets,
    .get_captured_packets = pcapint_get_captured_packets,
    .get_fd = pcapint_get_fd,
    .trace_event = nullptr,
    .help = nullptr,
    .next = nullptr,
    .description = "live capture from a network interface through libpcap: pcapint:IFACE",
};

}  // namespace

extern "C" void pcapint_constructor(void) { register_format(&pcapint_format); }

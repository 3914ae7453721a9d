// libpcap, loaded when first needed: only a live capture (pcapint:) and a BPF
// filter use it, so a program that reads files never pays for loading it and
// the libraries it brings (dbus, systemd, gcrypt). Its functions are reached
// through the table below, filled from the library the build was configured
// against (its soname, not the development link).
#ifndef PLOVER_LIBPCAP_LOADER_H
#define PLOVER_LIBPCAP_LOADER_H

#include <pcap/pcap.h>

#include <string>

struct plover_libpcap {
    decltype(&pcap_create) create;
    decltype(&pcap_set_snaplen) set_snaplen;
    decltype(&pcap_set_promisc) set_promisc;
    decltype(&pcap_set_timeout) set_timeout;
    decltype(&pcap_set_immediate_mode) set_immediate_mode;
    decltype(&pcap_set_tstamp_precision) set_tstamp_precision;
    decltype(&pcap_get_tstamp_precision) get_tstamp_precision;
    decltype(&pcap_activate) activate;
    decltype(&pcap_statustostr) statustostr;
    decltype(&pcap_geterr) geterr;
    decltype(&pcap_datalink) datalink;
    decltype(&pcap_compile) compile;
    decltype(&pcap_setfilter) setfilter;
    decltype(&pcap_freecode) freecode;
    decltype(&pcap_next_ex) next_ex;
    decltype(&pcap_breakloop) breakloop;
    decltype(&pcap_stats) stats;
    decltype(&pcap_get_selectable_fd) get_selectable_fd;
    decltype(&pcap_open_dead) open_dead;
    decltype(&pcap_offline_filter) offline_filter;
    decltype(&pcap_close) close;
};

// The table of the library named soname, loaded now, or false with one line
// in *why (the library missing, or a function it lacks); what it loaded stays
// loaded.
bool plover_libpcap_open(const char *soname, plover_libpcap *api, std::string *why);

// The process's table, loaded on the first call; nullptr when libpcap cannot
// be loaded, with the reason (the same on every call) in *why.
const plover_libpcap *plover_libpcap_get(std::string *why);

// The table once loaded, else nullptr; never loads (safe in a signal handler).
const plover_libpcap *plover_libpcap_loaded(void);

#endif

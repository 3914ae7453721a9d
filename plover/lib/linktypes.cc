// Link types: ours, pcap's DLT numbers, ERF record types and the ARP hardware
// types of Linux cooked capture.
#include "plover_int.h"

extern "C" {

plover_linktype_t pcap_linktype_to_plover(unsigned int dlt) {
    switch (dlt) {
        case 0: return TRACE_TYPE_BSD_LOOP;          // DLT_NULL
        case 1: return TRACE_TYPE_ETH;               // DLT_EN10MB
        case 9: return TRACE_TYPE_PPP;
        case 11:                                     // ATM, RFC 1483 LLC/SNAP
        case 19: return TRACE_TYPE_LLCSNAP;          // Linux classical IP over ATM
        case 12:                                     // DLT_RAW on some systems
        case 14:
        case 101:                                    // LINKTYPE_RAW
        case 228:                                    // LINKTYPE_IPV4
        case 229: return TRACE_TYPE_NONE;            // LINKTYPE_IPV6
        case 50: return TRACE_TYPE_POS;              // PPP in HDLC framing
        case 104: return TRACE_TYPE_HDLC_POS;        // Cisco HDLC
        case 105: return TRACE_TYPE_80211;
        case 108: return TRACE_TYPE_OPENBSD_LOOP;
        case 113: return TRACE_TYPE_LINUX_SLL;
        case 117: return TRACE_TYPE_PFLOG;
        case 119: return TRACE_TYPE_80211_PRISM;
        case 127: return TRACE_TYPE_80211_RADIO;
        case 239: return TRACE_TYPE_NFLOG;
        case 276: return TRACE_TYPE_LINUX_SLL2;
        // every other link is read and its packets decode to nothing; a
        // pcap writer copies them under the DLT they came with
        default: return TRACE_TYPE_UNKNOWN;
    }
}

int plover_to_pcap_linktype(plover_linktype_t linktype) {
    switch (linktype) {
        case TRACE_TYPE_BSD_LOOP: return 0;
        case TRACE_TYPE_ETH: return 1;
        case TRACE_TYPE_PPP: return 9;
        case TRACE_TYPE_NONE: return 101;
        case TRACE_TYPE_POS: return 50;
        case TRACE_TYPE_HDLC_POS: return 104;
        case TRACE_TYPE_80211: return 105;
        case TRACE_TYPE_OPENBSD_LOOP: return 108;
        case TRACE_TYPE_LINUX_SLL: return 113;
        case TRACE_TYPE_PFLOG: return 117;
        case TRACE_TYPE_80211_PRISM: return 119;
        case TRACE_TYPE_80211_RADIO: return 127;
        case TRACE_TYPE_LINUX_SLL2: return 276;
        case TRACE_TYPE_LLCSNAP: return 11;
        case TRACE_TYPE_NFLOG: return 239;
        default: return -1;
    }
}

plover_linktype_t erf_type_to_plover(unsigned int erf_type) {
    // The mask drops the top bit of the type byte, which ERF uses to flag extension headers: 0x82
    // becomes 2 and is still Ethernet.
    switch (erf_type & 0x7f) {
        case 1: return TRACE_TYPE_HDLC_POS;   // ERF_TYPE_HDLC_POS
        case 2: return TRACE_TYPE_ETH;        // ERF_TYPE_ETH
        case 3: return TRACE_TYPE_ATM;        // ERF_TYPE_ATM
        case 4: return TRACE_TYPE_AAL5;       // ERF_TYPE_AAL5
        case 22:                              // ERF_TYPE_IPV4
        case 23: return TRACE_TYPE_NONE;      // ERF_TYPE_IPV6
        default: return TRACE_TYPE_UNKNOWN;
    }
}

int plover_to_erf_type(plover_linktype_t linktype) {
    switch (linktype) {
        case TRACE_TYPE_HDLC_POS: return 1;
        case TRACE_TYPE_ETH: return 2;
        case TRACE_TYPE_ATM: return 3;
        case TRACE_TYPE_AAL5: return 4;
        case TRACE_TYPE_NONE: return 22;   // the writer picks 23 for an IPv6 packet
        default: return -1;
    }
}

plover_linktype_t arphrd_type_to_plover(unsigned int arphrd) {
    switch (arphrd) {
        case 1:         // ARPHRD_ETHER
        case 772:       // ARPHRD_LOOPBACK: cooked loopback frames carry an EtherType
            return TRACE_TYPE_ETH;
        case 801: return TRACE_TYPE_80211;          // ARPHRD_IEEE80211
        case 802: return TRACE_TYPE_80211_PRISM;    // ARPHRD_IEEE80211_PRISM
        case 803: return TRACE_TYPE_80211_RADIO;    // ARPHRD_IEEE80211_RADIOTAP
        // PPP devices join the tunnels here instead of giving TRACE_TYPE_PPP, so decoding starts
        // at the network header.
        case 512:       // ARPHRD_PPP
        case 776:       // ARPHRD_SIT
        case 778:       // ARPHRD_IPGRE
        case 65534:     // ARPHRD_NONE (tun devices)
            return TRACE_TYPE_NONE;
        default: return TRACE_TYPE_UNKNOWN;
    }
}

unsigned int plover_to_arphrd_type(plover_linktype_t linktype) {
    switch (linktype) {
        case TRACE_TYPE_ETH: return 1;
        case TRACE_TYPE_80211: return 801;
        case TRACE_TYPE_80211_PRISM: return 802;
        case TRACE_TYPE_80211_RADIO: return 803;
        case TRACE_TYPE_NONE: return 65534;
        // The result is unsigned, so 0xffff takes the place of the -1 used by the other
        // converters. It is one above 65534, the answer for TRACE_TYPE_NONE, and
        // arphrd_type_to_plover maps it to TRACE_TYPE_UNKNOWN.
        default: return 0xffff;
    }
}

}  // extern "C"

int trace_link_type_is_known(int linktype) {
    switch (linktype) {
        case TRACE_TYPE_UNKNOWN: case TRACE_TYPE_CONTENT_INVALID: case TRACE_TYPE_HDLC_POS: case TRACE_TYPE_ETH:
        case TRACE_TYPE_ATM: case TRACE_TYPE_80211: case TRACE_TYPE_NONE: case TRACE_TYPE_LINUX_SLL:
        case TRACE_TYPE_PFLOG: case TRACE_TYPE_POS: case TRACE_TYPE_80211_PRISM: case TRACE_TYPE_AAL5:
        case TRACE_TYPE_DUCK: case TRACE_TYPE_80211_RADIO: case TRACE_TYPE_LLCSNAP: case TRACE_TYPE_PPP:
        case TRACE_TYPE_METADATA: case TRACE_TYPE_NONDATA: case TRACE_TYPE_OPENBSD_LOOP: case TRACE_TYPE_BSD_LOOP:
        case TRACE_TYPE_LINUX_SLL2: case TRACE_TYPE_NFLOG:
            return 1;
        default:
            return 0;
    }
}

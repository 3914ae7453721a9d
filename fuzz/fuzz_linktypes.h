// The link types a fuzz input can ask for with one byte: every type the
// decoders know, and two they do not.
#ifndef FUZZ_LINKTYPES_H
#define FUZZ_LINKTYPES_H

#include <cstdint>

#include "plover.h"

inline plover_linktype_t fuzz_linktype(uint8_t choice) {
    static const plover_linktype_t linktypes[] = {
        TRACE_TYPE_ETH,        TRACE_TYPE_NONE,         TRACE_TYPE_LINUX_SLL,   TRACE_TYPE_LINUX_SLL2,
        TRACE_TYPE_BSD_LOOP,   TRACE_TYPE_OPENBSD_LOOP, TRACE_TYPE_80211,       TRACE_TYPE_80211_RADIO,
        TRACE_TYPE_80211_PRISM, TRACE_TYPE_PFLOG,       TRACE_TYPE_ATM,         TRACE_TYPE_AAL5,
        TRACE_TYPE_LLCSNAP,    TRACE_TYPE_PPP,          TRACE_TYPE_POS,         TRACE_TYPE_HDLC_POS,
        TRACE_TYPE_UNKNOWN,    TRACE_TYPE_DUCK,
    };
    return linktypes[choice % (sizeof linktypes / sizeof linktypes[0])];
}

#endif

// Gnutella over UDP: out-of-band replies that open with one of the flow's
// own addresses, and the pings, pongs and queries of the network's upkeep,
// recognised by the same message identifier both ways and the pairs of
// datagram sizes that its clients send.
#include "rvl_module.h"

using namespace ravelin;

// Each side is silent or opens with an address of the flow; 32 or 33 bytes.
static bool match_gnutella_oob(const rvl_data_t *d) {
    if (!match_ip_address_both(d)) return false;
    return d->payload_len[0] == 32 || d->payload_len[1] == 32 || d->payload_len[0] == 33 || d->payload_len[1] == 33;
}

static bool within(uint32_t len, uint32_t low, uint32_t high) { return len >= low && len <= high; }

// A datagram of size a answered by one of size b, in the pairs seen in use.
static bool gnutella_size_pair(uint32_t a, uint32_t b) {
    switch (a) {
    case 23: return b <= 99;
    case 727: return b == 81 || b == 86;
    case 72: return b == 61 || b == 81 || b == 86;
    case 81: return b == 544;
    case 55: return b == 47;
    case 38: return b == 96;
    case 67: return b == 81 || b == 86;
    case 35: return within(b, 136, 180);
    case 29: return within(b, 80, 100) || b == 46;
    case 34: return within(b, 138, 165);
    case 86: return within(b, 100, 225);
    case 193: return b == 108 || b == 111;
    case 73:
    case 96: return true;
    case 28: return b <= 199;
    case 31: return within(b, 40, 199);
    default: return false;
    }
}

static bool match_gnutella_maint(const rvl_data_t *d) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (l0 == 23) {
        if (l1 == 0) return true;
        if (l1 == 23 && match_chars_either(d, 0x00, 0x00, 0x00, 0x00)) return true;
    }
    if (l1 == 23 && l0 == 0) return true;
    if (either_silent(d)) return false;
    if (d->payload[0] != d->payload[1]) return false;
    return gnutella_size_pair(l0, l1) || gnutella_size_pair(l1, l0);
}

bool match_gnutella_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_gnutella_oob(d)) return true;
    return match_gnutella_maint(d);
}

static rvl_module_t rvl_gnutella_udp = {RVL_PROTO_UDP_GNUTELLA, RVL_CATEGORY_P2P, "Gnutella_UDP", 10,
                                        match_gnutella_udp};

void register_gnutella_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_gnutella_udp, mod_map); }

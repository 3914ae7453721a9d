// Funshion over UDP: 25-byte datagrams both ways, 104-byte ones opening with
// four zero bytes (or silence), or an unanswered "dt=" report.
#include "rvl_module.h"

using namespace ravelin;

static bool match_funshion_25(uint32_t, uint32_t len) { return len == 25; }

// A zero length passes whatever the head holds, so one 104-byte datagram can match against a
// silent side.
static bool match_funshion_104(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 104 && word_is(payload, ""));
}

// The head comes from one direction and otherlen from the opposite one, so a report matches only
// while the other side has sent nothing.
static bool match_funshion_dt(uint32_t payload, uint32_t otherlen) {
    if (otherlen != 0) return false;
    // The fourth byte must be one of these letters: "dt=i" passes, "dt=x" does not.
    for (char kind : {'i', 'd', 't', 'p', 'w', 'c'})
        if (word_bytes(payload, 'd', 't', '=', kind)) return true;
    return false;
}

bool match_funshion_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_funshion_25(d->payload[0], d->payload_len[0]) && match_funshion_25(d->payload[1], d->payload_len[1]))
        return true;
    if (match_funshion_104(d->payload[0], d->payload_len[0]) && match_funshion_104(d->payload[1], d->payload_len[1]))
        return true;
    return match_funshion_dt(d->payload[0], d->payload_len[1]) || match_funshion_dt(d->payload[1], d->payload_len[0]);
}

static rvl_module_t rvl_funshion_udp = {RVL_PROTO_UDP_FUNSHION, RVL_CATEGORY_P2PTV, "Funshion_UDP", 50,
                                        match_funshion_udp};

void register_funshion_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_funshion_udp, mod_map); }

// Half-Life engine servers: the nine-byte connectionless challenge exchange
// on any port, or on the game's ports 27000-27999 any exchange of
// connectionless ff ff ff ff messages, answered or not.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_halflife_nine(const rvl_data_t *d) {
    return d->payload_len[0] == 9 && d->payload_len[1] == 9 && match_str_both(d, oob, oob);
}

static bool halflife_port(uint16_t port) { return port >= 27000 && port <= 27999; }

static bool match_halflife_ports(const rvl_data_t *d) {
    return halflife_port(d->server_port) || halflife_port(d->client_port);
}

static bool match_halflife_generic(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, oob); }

bool match_halflife(rvl_data_t *d, rvl_module_t *) {
    if (match_halflife_nine(d)) return true;
    if (!match_halflife_ports(d)) return false;
    return match_halflife_generic(d->payload[0], d->payload_len[0]) &&
           match_halflife_generic(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_halflife = {RVL_PROTO_UDP_HL, RVL_CATEGORY_GAMING, "HalfLife", 20, match_halflife};

void register_halflife(RVLModuleMap *mod_map) { register_protocol(&rvl_halflife, mod_map); }

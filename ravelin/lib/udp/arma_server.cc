// ARMA 2 servers: datagrams whose first two bytes, little-endian, give their
// own size, followed by 01 08; or on the game's ports 2300-2400 the nine-byte
// connectionless challenge exchange.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_arma_server_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return word_bytes(payload, ANY, ANY, 0x01, 0x08) && le16_of(payload, 0) == len;
}

static bool arma_port(uint16_t port) { return port >= 2300 && port <= 2400; }

static bool match_arma_port_range(const rvl_data_t *d) {
    return arma_port(d->server_port) || arma_port(d->client_port);
}

static bool match_arma_nine(const rvl_data_t *d) {
    return d->payload_len[0] == 9 && d->payload_len[1] == 9 && match_str_both(d, oob, oob);
}

bool match_arma_server(rvl_data_t *d, rvl_module_t *) {
    if (match_arma_server_payload(d->payload[0], d->payload_len[0]) &&
        match_arma_server_payload(d->payload[1], d->payload_len[1]))
        return true;
    if (!match_arma_port_range(d)) return false;
    return match_arma_nine(d);
}

static rvl_module_t rvl_arma_server = {RVL_PROTO_UDP_ARMA_SERVER, RVL_CATEGORY_GAMING, "ARMA2Server", 4,
                                       match_arma_server};

void register_arma_server(RVLModuleMap *mod_map) { register_protocol(&rvl_arma_server, mod_map); }

// Tremulous: connectionless ff ff ff ff messages on its ports 30710 and
// 30711, of the sizes its unanswered queries and its 37/98-byte challenge
// exchange have.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_tremulous_payload(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, oob); }

static bool tremulous_port(uint16_t port) { return port == 30710 || port == 30711; }

static bool in_range(uint32_t len, uint32_t low, uint32_t high) { return len >= low && len <= high; }

static bool match_unanswered_query(uint32_t len, uint32_t other) {
    return other == 0 && (in_range(len, 20, 24) || in_range(len, 116, 119));
}

RVL_SKIP_UNLESS(port_is(d, 30710) || port_is(d, 30711));
bool match_tremulous(rvl_data_t *d, rvl_module_t *) {
    if (!match_tremulous_payload(d->payload[0], d->payload_len[0]) ||
        !match_tremulous_payload(d->payload[1], d->payload_len[1]))
        return false;
    if (!tremulous_port(d->server_port) && !tremulous_port(d->client_port)) return false;
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    if (match_unanswered_query(len0, len1) || match_unanswered_query(len1, len0)) return true;
    return (len0 == 37 && len1 == 98) || (len0 == 98 && len1 == 37);
}

static rvl_module_t rvl_tremulous = {RVL_PROTO_UDP_TREMULOUS, RVL_CATEGORY_GAMING, "Tremulous", 7, match_tremulous};

void register_tremulous(RVLModuleMap *mod_map) { register_protocol(&rvl_tremulous, mod_map); }

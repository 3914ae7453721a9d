// Medal of Honor: a "ping" answered by a connectionless ff ff ff ff message
// or unanswered, or on its ports 12200-12210 a 16-byte connectionless query
// with a long answer.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool moh_port(uint16_t port) { return port >= 12200 && port <= 12210; }

static bool match_moh_ping(const rvl_data_t *d) {
    if (match_str_both(d, "ping", oob)) return true;
    if (d->payload_len[0] == 4 && starts_with(d, 0, "ping") && silent(d, 1)) return true;
    return d->payload_len[1] == 4 && starts_with(d, 1, "ping") && silent(d, 0);
}

static bool match_moh_query(uint32_t query, uint32_t answer) { return query == 16 && answer > 600; }

RVL_SKIP_UNLESS(leads_with(d, 'p') || leads_with(d, 0xff));
bool match_moh(rvl_data_t *d, rvl_module_t *) {
    if (match_moh_ping(d)) return true;
    if (!match_str_both(d, oob, oob)) return false;
    if (!moh_port(d->server_port) && !moh_port(d->client_port)) return false;
    return match_moh_query(d->payload_len[0], d->payload_len[1]) ||
           match_moh_query(d->payload_len[1], d->payload_len[0]);
}

static rvl_module_t rvl_moh = {RVL_PROTO_UDP_MOH, RVL_CATEGORY_GAMING, "MedalOfHonor", 8, match_moh};

void register_moh(RVLModuleMap *mod_map) { register_protocol(&rvl_moh, mod_map); }

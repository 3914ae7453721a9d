// Quake-engine servers: a bare "ping" unanswered or answered by a 14-byte
// connectionless message, or connectionless messages both ways of the sizes
// a status query and its answer have (long answers only on port 27960).
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_bare_ping(uint32_t payload, uint32_t len) { return len == 4 && word_is(payload, "ping"); }

static bool match_ping_answer(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 14 && word_is(payload, oob));
}

static bool match_quake_ping(const rvl_data_t *d) {
    if (match_bare_ping(d->payload[0], d->payload_len[0])) return match_ping_answer(d->payload[1], d->payload_len[1]);
    if (match_bare_ping(d->payload[1], d->payload_len[1])) return match_ping_answer(d->payload[0], d->payload_len[0]);
    return false;
}

static bool match_status_lengths(const rvl_data_t *d, uint32_t query, uint32_t answer) {
    if (query != 16) return false;
    if (answer == 33 || (answer >= 51 && answer <= 54)) return true;
    return port_is(d, 27960) && answer >= 800 && answer <= 812;
}

RVL_SKIP_UNLESS(leads_with(d, 'p') || leads_with(d, 0xff));
bool match_quake(rvl_data_t *d, rvl_module_t *) {
    if (match_quake_ping(d)) return true;
    if (!match_str_both(d, oob, oob)) return false;
    return match_status_lengths(d, d->payload_len[0], d->payload_len[1]) ||
           match_status_lengths(d, d->payload_len[1], d->payload_len[0]);
}

static rvl_module_t rvl_quake = {RVL_PROTO_UDP_QUAKE, RVL_CATEGORY_GAMING, "Quake", 6, match_quake};

void register_quake(RVLModuleMap *mod_map) { register_protocol(&rvl_quake, mod_map); }

// Multi Theft Auto's server browser (All-Seeing Eye): a 16-byte "ping",
// unanswered or answered by a 16-byte "Ping".
#include "rvl_module.h"

using namespace ravelin;

static bool match_ase_ping(uint32_t payload, uint32_t len) { return len == 16 && word_is(payload, "ping"); }

static bool match_ase_pong(uint32_t payload, uint32_t len) {
    return len == 0 || (len == 16 && word_is(payload, "Ping"));
}

RVL_SKIP_UNLESS(length_is(d, 16));
bool match_mta(rvl_data_t *d, rvl_module_t *) {
    // a "ping" of any other size is some other game's
    if (starts_with(d, 0, "ping") && d->payload_len[0] != 16) return false;
    if (starts_with(d, 1, "ping") && d->payload_len[1] != 16) return false;
    if (match_ase_ping(d->payload[0], d->payload_len[0]) &&
        match_ase_pong(d->payload[1], d->payload_len[1]))
        return true;
    return match_ase_ping(d->payload[1], d->payload_len[1]) && match_ase_pong(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_mta = {RVL_PROTO_UDP_MTA, RVL_CATEGORY_GAMING, "MultiTheftAuto", 5, match_mta};

void register_mta(RVLModuleMap *mod_map) { register_protocol(&rvl_mta, mod_map); }

// GameSpy's TCP services: a 16-byte "\bsr" query of the server browser
// answered by a "\sea" search reply of any size.
#include "rvl_module.h"

using namespace ravelin;

static bool match_gamespy_bsr(uint32_t payload, uint32_t len) { return len == 16 && word_is(payload, "\\bsr"); }

static bool match_gamespy_search(uint32_t payload, uint32_t) { return word_is(payload, "\\sea"); }

// One direction passes a, the other b, in either assignment.
static bool pair(const rvl_data_t *d, bool (*a)(uint32_t, uint32_t), bool (*b)(uint32_t, uint32_t)) {
    return (a(d->payload[0], d->payload_len[0]) && b(d->payload[1], d->payload_len[1])) ||
           (a(d->payload[1], d->payload_len[1]) && b(d->payload[0], d->payload_len[0]));
}

static bool match_gamespy_tcp(rvl_data_t *d, rvl_module_t *) {
    return pair(d, match_gamespy_bsr, match_gamespy_search);
}

static rvl_module_t rvl_gamespy_tcp = {RVL_PROTO_GAMESPY, RVL_CATEGORY_GAMING, "Gamespy_TCP", 6, match_gamespy_tcp};

void register_gamespy_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_gamespy_tcp, mod_map); }

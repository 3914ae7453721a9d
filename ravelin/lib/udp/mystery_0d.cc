// Unidentified 0d traffic: a one-byte 0d probe answered by a 25-byte message
// that starts 0a, or not answered; or such a 25-byte message alone.
#include "rvl_module.h"

using namespace ravelin;

static bool match_0d_probe(uint32_t payload, uint32_t len) { return len == 1 && word_is(payload, "\x0d"); }

static bool match_0d_answer(uint32_t payload) { return byte_of(payload, 0) == 0x0a; }

RVL_SKIP_UNLESS(length_is(d, 1) || length_is(d, 25));
bool match_mystery_0d(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_0d_probe(p0, l0)) {
        if (l1 == 25) return match_0d_answer(p1);
        if (l1 == 0) return true;
    }
    if (l1 == 1) {
        if (!match_0d_probe(p1, l1)) return false;
        if (l0 == 25) return match_0d_answer(p0);
        return l0 == 0;
    }
    if (l0 == 25 && l1 == 0) return match_0d_answer(p0);
    if (l1 == 25 && l0 == 0) return match_0d_answer(p1);
    return false;
}

static rvl_module_t rvl_mystery_0d = {RVL_PROTO_UDP_MYSTERY_0D, RVL_CATEGORY_NO_CATEGORY, "Mystery_0D", 250,
                                      match_mystery_0d};

void register_mystery_0d(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_0d, mod_map); }

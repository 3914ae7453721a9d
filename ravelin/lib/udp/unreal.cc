// Unreal-engine servers: a 5-byte query opening 7f or 80 then three zero
// bytes, unanswered or answered by a message opening 80 00 00 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_unreal_answer_head(uint32_t payload) { return word_bytes(payload, 0x80, 0x00, 0x00, 0x00); }

// The 80 head counts as a query too, so at that head the length of 5 is what makes it one; at
// other lengths it passes just as an answer.
static bool match_unreal_query(uint32_t payload, uint32_t len) {
    return len == 5 && (word_bytes(payload, 0x7f, 0x00, 0x00, 0x00) || match_unreal_answer_head(payload));
}

static bool match_unreal_answer(uint32_t payload, uint32_t len) {
    return len == 0 || match_unreal_answer_head(payload);
}

RVL_SKIP_UNLESS(length_is(d, 5));
bool match_unreal(rvl_data_t *d, rvl_module_t *) {
    if (match_unreal_query(d->payload[0], d->payload_len[0]) && match_unreal_answer(d->payload[1], d->payload_len[1]))
        return true;
    // Needed when the query travels in direction 1: with a 12-byte 80 00 00 00 message in
    // direction 0 and a 5-byte 7f query in direction 1, the first test fails on length and this
    // one matches.
    return match_unreal_query(d->payload[1], d->payload_len[1]) &&
           match_unreal_answer(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_unreal = {RVL_PROTO_UDP_UNREAL, RVL_CATEGORY_GAMING, "Unreal", 5, match_unreal};

void register_unreal(RVLModuleMap *mod_map) { register_protocol(&rvl_unreal, mod_map); }

// Call of Duty: connectionless messages opening with ff ff ff ff (or no
// answer at all), known by the sizes of the first datagram each way: server
// queries, their status answers and the challenge exchange.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool match_cod_payload(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, oob); }

static bool in_range(uint32_t len, uint32_t low, uint32_t high) { return len >= low && len <= high; }

// A query of 14 or 15 bytes, unanswered or answered by a long status.
static bool match_cod_query(uint32_t len, uint32_t other) {
    return (len == 14 || len == 15) && (other == 0 || other > 100);
}

static bool match_cod_lengths(uint32_t len, uint32_t other) {
    if (match_cod_query(len, other)) return true;
    if ((len == 74 || len == 45) && other == 0) return true;
    if (len == 53 && in_range(other, 30, 33)) return true;
    if (len == 16 && (other == 0 || other == 13 || other == 16 || other == 18)) return true;
    return in_range(len, 16, 19) && in_range(other, 40, 44);
}

bool match_callofduty(rvl_data_t *d, rvl_module_t *) {
    if (!match_cod_payload(d->payload[0], d->payload_len[0]) || !match_cod_payload(d->payload[1], d->payload_len[1]))
        return false;
    const uint32_t len0 = d->payload_len[0], len1 = d->payload_len[1];
    // only ever seen with the 13-byte request first
    if (len0 == 13 && len1 > 880) return true;
    return match_cod_lengths(len0, len1) || match_cod_lengths(len1, len0);
}

static rvl_module_t rvl_callofduty = {RVL_PROTO_UDP_COD, RVL_CATEGORY_GAMING, "Call_of_Duty", 6, match_callofduty};

void register_callofduty(RVLModuleMap *mod_map) { register_protocol(&rvl_callofduty, mod_map); }

// Mystery_100_STAR: an unidentified exchange in which a 15-byte "100 " line
// meets a 20-byte "STAR" or a 39-byte "DOWN" command.
#include "rvl_module.h"

using namespace ravelin;

static bool match_100(uint32_t payload, uint32_t len) { return len == 15 && word_is(payload, "100 "); }

// Each word is tied to its own length: a 20-byte "DOWN" or a 39-byte "STAR" fails.
static bool match_command(uint32_t payload, uint32_t len) {
    return (len == 20 && word_is(payload, "STAR")) || (len == 39 && word_is(payload, "DOWN"));
}

// Both orders below need one side of exactly 15 bytes, so this test has to change along with the
// length in match_100.
RVL_SKIP_UNLESS(length_is(d, 15));
bool match_mystery_100_star(rvl_data_t *d, rvl_module_t *) {
    if (match_100(d->payload[0], d->payload_len[0]) && match_command(d->payload[1], d->payload_len[1]))
        return true;
    // The same pair with the directions swapped. Neither order accepts a silent side, as the
    // command must be 20 or 39 bytes long.
    return match_100(d->payload[1], d->payload_len[1]) && match_command(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_mystery_100_star = {RVL_PROTO_MYSTERY_100_STAR, RVL_CATEGORY_NO_CATEGORY,
                                            "Mystery_100_STAR", 250, match_mystery_100_star};

void register_mystery_100_star(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_100_star, mod_map); }

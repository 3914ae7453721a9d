// BadBaidu: connections to the web port that send one zero byte and get no
// answer, as made by a family of unwanted software.
#include "rvl_module.h"

using namespace ravelin;

// Exactly the single byte 00.
static bool match_zero_byte(uint32_t payload, uint32_t len) {
    return len == 1 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 80));
bool match_badbaidu(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80)) return false;
    if (silent(d, 0) && match_zero_byte(d->payload[1], d->payload_len[1])) return true;
    return silent(d, 1) && match_zero_byte(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_badbaidu = {RVL_PROTO_BADBAIDU, RVL_CATEGORY_MALWARE, "BadBaidu", 100, match_badbaidu};

void register_badbaidu(RVLModuleMap *mod_map) { register_protocol(&rvl_badbaidu, mod_map); }

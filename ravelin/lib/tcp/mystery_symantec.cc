// Mystery_Symantec: an unidentified exchange on the web port of one
// four-byte message each way: four zero bytes from one side against a short
// value ending in a zero byte (or, as the reply, 58 54 7d 01).
#include "rvl_module.h"

using namespace ravelin;

static bool all_zero(uint32_t payload) { return word_bytes(payload, 0x00, 0x00, 0x00, 0x00); }
static bool ends_in_zero(uint32_t payload) { return byte_of(payload, 3) == 0x00; }

RVL_SKIP_UNLESS(port_is(d, 80));
bool match_mystery_symantec(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80)) return false;
    if (d->payload_len[0] != 4 || d->payload_len[1] != 4) return false;
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    if (all_zero(p0))
        return !all_zero(p1) && (word_bytes(p1, 0x58, 0x54, 0x7d, 0x01) || ends_in_zero(p1));
    return all_zero(p1) && ends_in_zero(p0);
}

static rvl_module_t rvl_mystery_symantec = {RVL_PROTO_MYSTERY_SYMANTEC, RVL_CATEGORY_NO_CATEGORY,
                                            "Mystery_Symantec", 250, match_mystery_symantec};

void register_mystery_symantec(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_symantec, mod_map); }

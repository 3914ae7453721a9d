// RuneScape: the client's single zero byte answered by a one-byte status (0e
// or 0f) or by a 43- or 44-byte status 0f message whose second byte is the
// size of the rest.
#include "rvl_module.h"

using namespace ravelin;

static bool match_runescape_req(uint32_t payload, uint32_t len) {
    return len == 1 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00);
}

static bool match_runescape_resp(uint32_t payload, uint32_t len) {
    if (len == 1)
        return word_bytes(payload, 0x0e, 0x00, 0x00, 0x00) || word_bytes(payload, 0x0f, 0x00, 0x00, 0x00);
    if (len == 43) return word_bytes(payload, 0x0f, 0x29, 0x00, 0x00);
    if (len == 44) return word_bytes(payload, 0x0f, 0x2a, 0x00, 0x00);
    return false;
}

RVL_SKIP_UNLESS(length_is(d, 1));
bool match_runescape(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_runescape_req, match_runescape_resp);
}

static rvl_module_t rvl_runescape = {RVL_PROTO_RUNESCAPE, RVL_CATEGORY_GAMING, "Runescape", 9, match_runescape};

void register_runescape(RVLModuleMap *mod_map) { register_protocol(&rvl_runescape, mod_map); }

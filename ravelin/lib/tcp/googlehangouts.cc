// Google Hangouts media relayed over TCP: requests of whole 114-byte units
// beginning 00 70 00 01, answered by a 106-byte message beginning 00 68 01 01.
#include "rvl_module.h"

using namespace ravelin;

static bool match_hangout_req(uint32_t payload, uint32_t len) {
    return len % 114 == 0 && word_bytes(payload, 0x00, 0x70, 0x00, 0x01);
}

static bool match_hangout_resp(uint32_t payload, uint32_t len) {
    return len == 106 && word_bytes(payload, 0x00, 0x68, 0x01, 0x01);
}

RVL_SKIP_UNLESS(length_is(d, 106));
bool match_googlehangouts(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_hangout_req, match_hangout_resp);
}

static rvl_module_t rvl_googlehangouts = {RVL_PROTO_GOOGLE_HANGOUTS, RVL_CATEGORY_CHAT, "GoogleHangouts", 12,
                                          match_googlehangouts};

void register_googlehangouts(RVLModuleMap *mod_map) { register_protocol(&rvl_googlehangouts, mod_map); }

// MSN client file transfer: a four-byte 04 00 00 00 from one side answered
// by a 30 00 00 00 of four bytes, or by a message beginning 10 00 00 00.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 4));
bool match_msnc(rvl_data_t *d, rvl_module_t *) {
    static constexpr Pattern w04 = Pattern::of(0x04, 0x00, 0x00, 0x00);
    static constexpr Pattern w30 = Pattern::of(0x30, 0x00, 0x00, 0x00);
    static constexpr Pattern w10 = Pattern::of(0x10, 0x00, 0x00, 0x00);
    if (match_str_both(d, w30, w04) && d->payload_len[0] == 4 && d->payload_len[1] == 4) return true;
    if (!match_str_both(d, w10, w04)) return false;
    // only the side that sent 04 00 00 00 has to have sent nothing more
    const int side = w04.matches(d->payload[0]) ? 0 : 1;
    return d->payload_len[side] == 4;
}

static rvl_module_t rvl_msnc = {RVL_PROTO_MSNC, RVL_CATEGORY_FILES, "MSNC", 3, match_msnc};

void register_msnc(RVLModuleMap *mod_map) { register_protocol(&rvl_msnc, mod_map); }

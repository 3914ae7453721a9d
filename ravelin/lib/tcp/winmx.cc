// WinMX file transfers: one side's first segment is a single byte, and a
// side opens with "SEND" or "GET" and a file name.
#include "rvl_module.h"

using namespace ravelin;

static bool either_single_byte(const rvl_data_t *d) { return d->payload_len[0] == 1 || d->payload_len[1] == 1; }

RVL_SKIP_UNLESS(length_is(d, 1));
bool match_winmx(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "SEND") && either_single_byte(d)) return true;
    return match_chars_either(d, 'G', 'E', 'T', ANY) && either_single_byte(d);
}

static rvl_module_t rvl_winmx = {RVL_PROTO_WINMX, RVL_CATEGORY_P2P, "WinMX", 4, match_winmx};

void register_winmx(RVLModuleMap *mod_map) { register_protocol(&rvl_winmx, mod_map); }

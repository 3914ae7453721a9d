// Shoutcast internet radio: a "GET " answered by the server's "ICY " status
// line, the source's "OK2" and carriage return, or an "ICY " status line
// against a silent side.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'G') || leads_with(d, 'O') || leads_with(d, 'I'));
bool match_shoutcast(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "GET ", "ICY ")) return true;
    if (match_chars_either(d, 'O', 'K', '2', '\r')) return true;
    return match_chars_either(d, 'I', 'C', 'Y', ' ') && either_silent(d);
}

static rvl_module_t rvl_shoutcast = {RVL_PROTO_SHOUTCAST, RVL_CATEGORY_STREAMING, "Shoutcast", 1,
                                     match_shoutcast};

void register_shoutcast(RVLModuleMap *mod_map) { register_protocol(&rvl_shoutcast, mod_map); }

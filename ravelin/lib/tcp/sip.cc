// SIP over TCP: a REGISTER answered by a "SIP/2.0" status line, a
// "SIP-" header beside an "R " line, or a REGISTER that is not answered yet.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'S') || leads_with(d, 'R'));
bool match_sip(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "SIP/", "REGI")) return true;
    if (match_str_either(d, "SIP-") && match_chars_either(d, 'R', ' ', ANY, ANY)) return true;
    return match_str_either(d, "REGI") && either_silent(d);
}

static rvl_module_t rvl_sip = {RVL_PROTO_SIP, RVL_CATEGORY_VOIP, "SIP", 2, match_sip};

void register_sip(RVLModuleMap *mod_map) { register_protocol(&rvl_sip, mod_map); }

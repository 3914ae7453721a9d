// Pyzor, the spam-digest lookup: the client's message opens with its
// "User:" header and the server answers with "Code:" or "Thread:"; an
// unanswered request also counts.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'U'));
bool match_pyzor(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "User", "Code")) return true;
    if (match_str_both(d, "User", "Thre")) return true;
    if (both_carry(d)) return false;
    return match_str_either(d, "User");
}

static rvl_module_t rvl_pyzor = {RVL_PROTO_UDP_PYZOR, RVL_CATEGORY_ANTISPAM, "Pyzor", 3, match_pyzor};

void register_pyzor(RVLModuleMap *mod_map) { register_protocol(&rvl_pyzor, mod_map); }

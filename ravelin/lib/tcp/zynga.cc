// Zynga's games: presence and instant messages ("pres", "imsg") answered by a
// numbered reply ("3 se", "4 se"); on port 9339 an XML message answered by an
// XML declaration.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'p') || leads_with(d, 'i') || leads_with(d, '<'));
bool match_zynga(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "pres", "3 se")) return true;
    if (match_str_both(d, "pres", "4 se")) return true;
    if (match_str_both(d, "imsg", "4 se")) return true;
    return match_str_both(d, "<msg", "<?xm") && port_is(d, 9339);
}

static rvl_module_t rvl_zynga = {RVL_PROTO_ZYNGA, RVL_CATEGORY_GAMING, "Zynga", 3, match_zynga};

void register_zynga(RVLModuleMap *mod_map) { register_protocol(&rvl_zynga, mod_map); }

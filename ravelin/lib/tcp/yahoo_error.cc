// Yahoo Messenger error pages: an HTML "<HEA" sent into a connection whose
// other side never spoke.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, '<'));
bool match_yahoo_error(rvl_data_t *d, rvl_module_t *) {
    if (both_carry(d)) return false;
    return match_str_either(d, "<HEA");
}

static rvl_module_t rvl_yahoo_error = {RVL_PROTO_YAHOO_ERROR, RVL_CATEGORY_CHAT, "YahooError", 10,
                                       match_yahoo_error};

void register_yahoo_error(RVLModuleMap *mod_map) { register_protocol(&rvl_yahoo_error, mod_map); }
